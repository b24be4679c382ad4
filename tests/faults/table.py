"""The deliberate faults that the suites must catch.

Each fault is one exact-text replacement in one product file. The old text
must occur exactly once in that file; when the code around it changes, the
runner reports "no longer applies" and fails instead of passing quietly, and
the entry is brought up to date here.

Tests name what should catch the fault:
  "ctest:REGEX"  CTest tests whose names match REGEX (unit and integration)
  "emu:NAME"     the emulator scenario NAME, run on the faulty build
A fault is caught when at least one of its tests fails with the fault in
place and passes without it. A test that matches nothing yet is reported as
missing (it may still be on its way from another branch); it catches nothing.

"quick" faults have only unit and integration tests: the test command runs
them (scripts/test.sh); scripts/faults.sh runs them all.
"""

FAULTS = [
    {
        "name": "nand_erase_skipped",
        "what": "a NAND partition is written without the erase before it",
        "file": "src/flash/flash_writer.cpp",
        "old": "    int rc = UPDATE_RunFlashCmd(&plan.stErase);\n",
        "new": "    int rc = 0;\n",
        "tests": ["ctest:Installation\\.WritesWhatWasAskedAndNothingElse", "emu:fault_erase_fails", "emu:install_all_local", "emu:install_kinds",
                  "emu:flash_writer_nand_bad_block"],
        "quick": True,
    },
    {
        "name": "image_one_page_late",
        "what": "every sub-image is read one page past its entry's offset",
        "file": "src/install/install.cpp",
        "old": "static_cast<int>(board->FlashType), e->FileOffset, e->FileLength",
        "new": "static_cast<int>(board->FlashType), e->FileOffset + 2048, e->FileLength",
        "tests": ["ctest:Installation\\.WritesWhatWasAskedAndNothingElse", "emu:install_all_local", "emu:install_kinds"],
    },
    {
        "name": "config_with_kernel",
        "what": "the configuration step runs for the kernel bit too (every whole update clears the configuration)",
        "file": "src/install/install.cpp",
        "old": "    if (flags & UPDATE_TYPE_CONFIG) {\n",
        "new": "    if (flags & (UPDATE_TYPE_CONFIG | UPDATE_TYPE_KERNEL)) {\n",
        "tests": ["ctest:Installation\\.WritesWhatWasAskedAndNothingElse", "emu:install_all_local", "emu:install_kinds"],
        "quick": True,
    },
    {
        "name": "check_success_reboots",
        "what": "a successful -check run reboots (the check flag left out of the success-reboot condition)",
        "file": "src/app/update.cpp",
        "old": "        if (param->RebootFlag == 1 && param->CheckFlag == 0) {\n",
        "new": "        if (param->RebootFlag == 1) {\n",
        "tests": ["ctest:^fetch\\.", "ctest:^hostile\\.", "ctest:^integration_cli$", "emu:install_checks",
                  "emu:safety_check_only"],
        "quick": True,
    },
    {
        "name": "payload_crc_unchecked",
        "what": "the installation flashes a package whatever its payload CRC",
        "file": "src/install/install.cpp",
        "old": "    if (pstInstall->pstParam->ForceFlag != 1 && UPDATE_CheckCrc(",
        "new": "    if (false && UPDATE_CheckCrc(",
        "tests": ["ctest:Installation\\.WritesWhatWasAskedAndNothingElse", "ctest:^hostile\\.packages$", "emu:install_crc_reboot"],
        "quick": True,
    },
    {
        "name": "yaffs2_probe_wrong_word",
        "what": "the yaffs2 probe looks for the wrong word, so every NAND write takes the wrong command form",
        "file": "src/flash/flash_writer.cpp",
        "old": "UPDATE_ProbeCommandLine(FLASH_CMD_CAT_CMDLINE, \"yaffs2\")",
        "new": "UPDATE_ProbeCommandLine(FLASH_CMD_CAT_CMDLINE, \"yafs2\")",
        "tests": ["ctest:^FlashWriterProbes\\.", "ctest:Installation\\.WritesWhatWasAskedAndNothingElse", "emu:standins", "emu:install_all_local",
                  "emu:install_kinds"],
    },
    {
        "name": "web_into_program_partition",
        "what": "the web control is written into the program partition, its own left as it was",
        "file": "src/install/install.cpp",
        "old": "    return UPDATE_WriteFlash(target.pszDev, install->pszBinFile,",
        "new": "    return UPDATE_WriteFlash(step.bit == UPDATE_TYPE_ACTIVEX ? board->stProgram.pszDev : target.pszDev,\n"
               "                             install->pszBinFile,",
        "tests": ["ctest:Installation\\.WritesWhatWasAskedAndNothingElse", "emu:install_all_local", "emu:install_kinds"],
    },
    {
        "name": "failed_check_reboots",
        "what": "a -check run that fails reboots the recorder",
        "file": "src/app/update.cpp",
        "old": "        if (result != 0 && param->CheckFlag == 0) {\n",
        "new": "        if (result != 0) {\n",
        "tests": ["ctest:^fetch\\.", "ctest:^hostile\\.", "ctest:^integration_cli$", "emu:install_checks",
                  "emu:safety_check_only"],
        "quick": True,
    },
    {
        "name": "env_crc_not_sealed",
        "what": "the re-sealed boot environment keeps its old CRC word",
        "file": "src/flash/boot_env.cpp",
        "old": "    std::memcpy(env.get(), &envCrc, sizeof envCrc);\n",
        "new": "    (void)envCrc;\n",
        "tests": ["ctest:BootEnvReseal\\.", "emu:flash_boot_env_128k", "emu:flash_boot_env_512k"],
        "quick": True,
    },
    {
        "name": "single_image_check_writes",
        "what": "a single-image -check writes the image (the check flag left out of the single-image mode)",
        "file": "src/app/single_image.cpp",
        "old": "    if (pstParam->CheckFlag == 1) {\n",
        "new": "    if (false) {\n",
        "tests": ["emu:safety_check_only"],
    },
    {
        "name": "handover_reseals_for_unfit_boot_loader",
        "what": "a package that hands over has its boot loader checked only against the file, so the environment is re-sealed for one too large for its partition",
        "file": "src/app/worker.cpp",
        "old": "        (!here && UPDATE_CheckImages(",
        "new": "        (false && UPDATE_CheckImages(",
        "tests": ["emu:safety_refused"],
    },
    {
        "name": "relaunch_crc_unchecked",
        "what": "an unknown option hands the request to the tool of a package whatever its payload CRC",
        "file": "src/app/relocate.cpp",
        "old": "    if (pstParam->ForceFlag != 1 && UPDATE_CheckCrc(RecordedCrc(localPath), localPath) != 0) {\n",
        "new": "    if (pstParam->ForceFlag != 1 && UPDATE_CheckCrc(RecordedCrc(localPath), localPath) != 0 && false) {\n",
        "tests": ["ctest:^fetch\\.ArgumentTests$"],
        "quick": True,
    },
    {
        "name": "retry_pause_two_seconds",
        "what": "the pause before a failed write is tried again lasts two seconds instead of one",
        "file": "src/flash/flash_writer.cpp",
        "old": "void RetryPause() {\n    sleep(1);\n}\n",
        "new": "void RetryPause() {\n    sleep(2);\n}\n",
        "tests": ["emu:flash_writer_write_fails"],
    },
    {
        "name": "fresh_file_follows_links",
        "what": "the files the tool makes in /tmp are opened where they stand, through a link someone put there",
        "file": "src/common/fresh_file.cpp",
        "old": "    for (int round = 0; round < kCreateRounds; ++round) {\n",
        "new": "    return open(pszPath, flags | O_CREAT | O_TRUNC | O_CLOEXEC, mode);\n    for (int round = 0; round < kCreateRounds; ++round) {\n",
        "tests": ["ctest:^hostile\\.tmp$"],
        "quick": True,
    },
    {
        "name": "http_reuses_any_package",
        "what": "the HTTP way takes whatever stands at /tmp/Program.bin as already downloaded",
        "file": "src/fetch/http_download.cpp",
        "old": "    if (HoldsDownloadOf(pszUrl)) {\n",
        "new": "    if (access(UPDATE_PACKAGE_FILE, F_OK) == 0 || HoldsDownloadOf(pszUrl)) {\n",
        "tests": ["ctest:^hostile\\.tmp$"],
        "quick": True,
    },
    {
        "name": "http_checks_path_not_download",
        "what": "-mycloud with -path checks the path's Program.bin, not the file downloaded",
        "file": "src/fetch/transfer.cpp",
        "old": "    if (pstParam->PathFlag == 1 && pstParam->TransType != UPDATE_TRANS_HTTP) {\n",
        "new": "    if (pstParam->PathFlag == 1) {\n",
        "tests": ["ctest:^hostile\\.tmp$"],
        "quick": True,
    },
    {
        "name": "server_transfer_target_not_made_fresh",
        "what": "TFTP and FTP write the package to whatever stands at its path",
        "file": "src/fetch/transfer.cpp",
        "old": "        if (!pstCmd->strLocalFile.empty()) {\n",
        "new": "        if (false) {\n",
        "tests": ["ctest:^hostile\\.tmp$"],
        "quick": True,
    },
    {
        "name": "oem_piece_through_link",
        "what": "a piece of the OEM archive is judged by what its link points to",
        "file": "src/oem/oem_resource.cpp",
        "old": "    if (lstat(path, &info) != 0) {\n        return Piece::kMissing;",
        "new": "    if (stat(path, &info) != 0) {\n        return Piece::kMissing;",
        "tests": ["ctest:^hostile\\.files$"],
        "quick": True,
    },
    {
        "name": "oem_unpacked_whatever_its_size",
        "what": "the OEM archive is unpacked whatever size it lists against the free space of /tmp",
        "file": "src/oem/oem_resource.cpp",
        "old": "    if (fits != 0) {\n",
        "new": "    if (fits != 0 && fits != -1) {\n",
        "tests": ["ctest:^hostile\\.files$"],
        "quick": True,
    },
    {
        "name": "manuinfo_read_unbounded",
        "what": "the manufacturing record of the archive is read whatever its size",
        "file": "src/oem/oem_resource.cpp",
        "old": "        if (text.size() > limit) {\n",
        "new": "        if (false) {\n",
        "tests": ["ctest:OemResource\\.ManuInfoMergeFailureStopsItsLoad"],
        "quick": True,
    },
]
