/*
 * Turns signature bytes made elsewhere into the signature file beside a package, and puts it in
 * place only when a given public key verifies it. MKPKG_SignWith gets the bytes by feeding the
 * package digest to a child process and collecting its output, then hands them to
 * MKPKG_AttachBytes, which can also be called directly. There the bytes are first matched by shape
 * against each key, giving candidate readings; verification picks the first that holds. The result
 * goes to a temporary name, is checked again from disk and is then renamed over the target.
 */
#include "external_sig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include "common/handles.h"
#include "input.h"
#include "sign/package_signature.h"

extern char **environ;

namespace {

constexpr size_t kP256Bytes = 32;
// A signer's output beyond this is no signature; it is still read to its
// end so that the signer is not cut off by a broken pipe.
constexpr size_t kOutputMax = 64 * 1024;

class Key {
public:
    Key() { mbedtls_pk_init(&pk_); }
    ~Key() { mbedtls_pk_free(&pk_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    mbedtls_pk_context *Get() { return &pk_; }
    bool Rsa() { return mbedtls_pk_get_type(&pk_) == MBEDTLS_PK_RSA; }
    size_t Bytes() { return mbedtls_pk_get_len(&pk_); }

private:
    mbedtls_pk_context pk_;
};

struct LoadedKey {
    std::string file;
    std::string pem;
    // Held by pointer, since a Key can be neither copied nor moved while the vector of loaded keys
    // needs movable elements.
    std::unique_ptr<Key> key = std::make_unique<Key>();
};

// Stops at the first file that fails. Keys keep the order of the files, which gives the key number
// in the success message.
bool LoadKeys(const std::vector<std::string> &files, std::vector<LoadedKey> *pKeys, std::string *pErr) {
    for (const std::string &file : files) {
        LoadedKey k;
        k.file = file;
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            *pErr = file + ": cannot be read: " + std::strerror(errno);
            return false;
        }
        k.pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        char why[128] = "not a PEM public key";
        // mbedtls wants the terminating zero of PEM text counted in the length, hence the + 1.
        if (!UPDATE_CheckKeyPem(k.pem.c_str(), why, sizeof why) ||
            mbedtls_pk_parse_public_key(k.key->Get(), reinterpret_cast<const unsigned char *>(k.pem.c_str()),
                                        k.pem.size() + 1) != 0) {
            *pErr = file + ": " + why;
            return false;
        }
        pKeys->push_back(std::move(k));
    }
    return true;
}

// One INTEGER of a DER ECDSA signature: its value without leading zeros,
// at most the curve's size. False for anything else.
bool ReadInteger(const std::string &der, size_t *pAt, std::string *pValue) {
    size_t at = *pAt;
    if (at + 2 > der.size() || der[at] != 0x02) {
        return false;
    }
    const auto len = static_cast<unsigned char>(der[at + 1]);
    at += 2;
    if (len == 0 || len >= 0x80 || at + len > der.size() || (static_cast<unsigned char>(der[at]) & 0x80) != 0) {
        return false;  // empty, long-form, truncated or negative
    }
    std::string value = der.substr(at, len);
    // An all-zero value becomes empty here and is refused below. A 33-byte 00 80... shrinks to the
    // 32 bytes of the curve.
    value.erase(0, value.find_first_not_of('\0'));
    if (value.empty() || value.size() > kP256Bytes) {
        return false;
    }
    *pValue = value;
    *pAt = at + len;
    return true;
}

// r and s of a DER ECDSA-Sig-Value that is nothing but that.
bool ParseDer(const std::string &der, std::string *pR, std::string *pS) {
    // Eight bytes is the least possible: 30 06, then 02 01 and one byte of value for each of r and
    // s.
    if (der.size() < 8 || der[0] != 0x30) {
        return false;
    }
    const auto len = static_cast<unsigned char>(der[1]);
    if (len >= 0x80 || 2u + len != der.size()) {
        return false;
    }
    size_t at = 2;
    return ReadInteger(der, &at, pR) && ReadInteger(der, &at, pS) && at == der.size();
}

std::string EncodeInteger(std::string value) {
    value.erase(0, value.find_first_not_of('\0'));
    // DER integers are signed: a value whose top bit is set needs a zero in front or it would read
    // as negative. 32 bytes starting with 80 become 02 21 00 80 and so on.
    if (value.empty() || (static_cast<unsigned char>(value[0]) & 0x80) != 0) {
        value.insert(value.begin(), '\0');
    }
    return std::string{'\x02', static_cast<char>(value.size())} + value;
}

// The DER form the recorder reads, from r and s.
std::string EncodeDer(const std::string &r, const std::string &s) {
    std::string body = EncodeInteger(r) + EncodeInteger(s);
    // One length byte is enough: each integer takes at most 2 + 33 bytes, so the body has at most
    // 70, below the 128 where the long form begins.
    return std::string{'\x30', static_cast<char>(body.size())} + body;
}

// A reading of the bytes as a signature of one key, in the recorder's form.
struct Reading {
    size_t key;
    const char *form;
    std::string bytes;
};

// Judges shape only, no cryptography. 64 bytes may fit both the DER and the raw form for one key;
// both readings are then kept and verification decides.
std::vector<Reading> Readings(const std::string &sig, std::vector<LoadedKey> &keys) {
    std::vector<Reading> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        Key &key = *keys[i].key;
        if (key.Rsa()) {
            if (sig.size() == key.Bytes()) {
                out.push_back({i, "RSA PKCS#1 v1.5", sig});
            }
            continue;
        }
        std::string r;
        std::string s;
        if (ParseDer(sig, &r, &s)) {
            // Encoded afresh because ParseDer lets needless leading zeros through; the output has
            // the shortest form.
            out.push_back({i, "DER ECDSA", EncodeDer(r, s)});
        }
        // A token's CKM_ECDSA gives r and s side by side, 32 bytes each.
        if (sig.size() == 2 * kP256Bytes) {
            out.push_back({i, "raw r||s ECDSA", EncodeDer(sig.substr(0, kP256Bytes), sig.substr(kP256Bytes))});
        }
    }
    return out;
}

// What the bytes would have had to be, for the message on a malformed one:
// "neither A nor B".
std::string ExpectedForms(std::vector<LoadedKey> &keys) {
    std::vector<std::string> forms;
    std::string rsa;
    bool ec = false;
    for (LoadedKey &k : keys) {
        if (k.key->Rsa()) {
            rsa += (rsa.empty() ? "" : " or ") + std::to_string(k.key->Bytes());
        } else {
            ec = true;
        }
    }
    if (ec) {
        forms.emplace_back("a DER ECDSA signature");
        forms.emplace_back("the 64 bytes r||s of a P-256 key");
    }
    if (!rsa.empty()) {
        forms.push_back("an RSA signature of " + rsa + " bytes");
    }
    // Needs at least one key, as forms[0] is read untested. A lone 2048-bit RSA key gives "not an
    // RSA signature of 256 bytes".
    std::string text = forms.size() == 1 ? "not " + forms[0] : "neither " + forms[0];
    for (size_t i = 1; i < forms.size(); ++i) {
        text += " nor " + forms[i];
    }
    return text;
}

std::string KeysText(const std::vector<LoadedKey> &keys) {
    return keys.size() == 1 ? keys[0].file : "any of the " + std::to_string(keys.size()) + " keys";
}

// Whether an RSA signature signed the bare digest, without the SHA-256
// DigestInfo PKCS#1 v1.5 puts in front of it.
bool BareDigest(Key &key, const uint8_t (&digest)[UPDATE_SHA256_SIZE], const std::string &sig) {
    // MBEDTLS_MD_NONE compares the padded content with the digest alone. The signature must be as
    // long as the key, which Readings has ensured. The answer only picks a more exact message; it
    // does not make a signature acceptable.
    return key.Rsa() && mbedtls_rsa_pkcs1_verify(mbedtls_pk_rsa(*key.Get()), MBEDTLS_MD_NONE, sizeof digest, digest,
                                                 reinterpret_cast<const unsigned char *>(sig.data())) == 0;
}

}  // namespace

int MKPKG_AttachBytes(const std::vector<std::string> &keyFiles, const char *pszPackage, const std::string &sig,
                      const std::string &from, std::string *pText) {
    std::vector<LoadedKey> keys;
    if (!LoadKeys(keyFiles, &keys, pText)) {
        return 1;
    }
    uint8_t digest[UPDATE_SHA256_SIZE];
    if (!MKPKG_DigestOf(pszPackage, digest, pText)) {
        return 1;
    }
    const std::string target = std::string(pszPackage) + UPDATE_SIGNATURE_SUFFIX;
    const std::string nothing = "; " + target + " not written";
    std::vector<Reading> readings = Readings(sig, keys);
    if (readings.empty()) {
        *pText = from + ": not a signature mkpkg reads: " + std::to_string(sig.size()) + " bytes are " +
                 ExpectedForms(keys) + nothing;
        return 2;
    }
    const Reading *valid = nullptr;
    for (const Reading &r : readings) {
        if (mbedtls_pk_verify(keys[r.key].key->Get(), MBEDTLS_MD_SHA256, digest, sizeof digest,
                              reinterpret_cast<const unsigned char *>(r.bytes.data()), r.bytes.size()) == 0) {
            valid = &r;
            break;
        }
    }
    if (valid == nullptr) {
        std::string forms;
        for (const Reading &r : readings) {
            if (forms.find(r.form) == std::string::npos) {
                forms += (forms.empty() ? "" : " or ") + std::string(r.form);
            }
        }
        *pText = from + ": a well-formed " + forms + " signature, but not one of " + pszPackage + " by " +
                 KeysText(keys) + " (a wrong key, or a signature of other bytes)" + nothing;
        for (const Reading &r : readings) {
            if (BareDigest(*keys[r.key].key, digest, r.bytes)) {
                *pText = from +
                         ": an RSA signature of the bare digest, without the SHA-256 DigestInfo of PKCS#1 "
                         "v1.5 (openssl pkeyutl adds it with -pkeyopt digest:sha256)" +
                         nothing;
                break;
            }
        }
        return 2;
    }

    // The bytes written are checked once more, from the file, by the
    // recorder's own verifier.
    const std::string partial = target + ".partial";
    UPDATE_UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.Valid() || !UPDATE_WriteAll(out.Get(), valid->bytes.data(), valid->bytes.size()) || out.Close() != 0) {
        *pText = "cannot write " + partial + ": " + std::strerror(errno);
        out.Reset();
        ::unlink(partial.c_str());
        return 1;
    }
    const char *pem[] = {keys[valid->key].pem.c_str()};
    UPDATE_SIG_RESULT_E verdict = UPDATE_VerifyFile(pszPackage, partial.c_str(), pem, 1);
    if (verdict != UPDATE_SIG_VALID) {
        ::unlink(partial.c_str());
        *pText = partial + ": " + UPDATE_SigResultText(verdict) + nothing;
        return verdict == UPDATE_SIG_PACKAGE_UNREADABLE ? 1 : 2;
    }
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        *pText = "cannot rename " + partial + " to " + target + ": " + std::strerror(errno);
        ::unlink(partial.c_str());
        return 1;
    }
    // True for raw r||s and for DER that had needless zeros; RSA bytes pass unchanged.
    const bool converted = valid->bytes != sig;
    *pText = target + " written: " + from + " (" + valid->form + (converted ? ", written as DER" : "") +
             ") verified with package key " + std::to_string(valid->key + 1) + " (" + keys[valid->key].file + ")";
    return 0;
}

int MKPKG_SignWith(const std::string &command, const std::vector<std::string> &keys, const char *pszPackage,
                   std::string *pText) {
    const std::string name = "signer '" + command + "'";
    uint8_t digest[UPDATE_SHA256_SIZE];
    if (!MKPKG_DigestOf(pszPackage, digest, pText)) {
        return 1;
    }
    int in[2];
    int out[2];
    // Close-on-exec keeps the pipe ends out of the signer, apart from the copies made as its input
    // and output. If it held the write end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        *pText = name + ": cannot make a pipe: " + std::strerror(errno);
        return 1;
    }
    UPDATE_UniqueFd inRead(in[0]);
    UPDATE_UniqueFd inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *pText = name + ": cannot make a pipe: " + std::strerror(errno);
        return 1;
    }
    UPDATE_UniqueFd outRead(out[0]);
    UPDATE_UniqueFd outWrite(out[1]);
    // The command line is the user's own; only the digest goes to it, on its input.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    std::string line = command;
    char *argv[] = {sh, dashC, line.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) {
        *pText = name + ": cannot start /bin/sh: " + std::strerror(spawned) + "; nothing written";
        return 1;
    }
    // mkpkg's copies of the signer's ends must go: with outWrite open, the read loop would never
    // see the end of the output.
    inRead.Reset();
    outWrite.Reset();
    // 32 bytes fit any pipe: the write cannot wait for the reader. A signer
    // that does not read them must not end mkpkg with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction before {};
    // Ignored only after the spawn, because an ignored signal stays ignored across exec and the
    // signer would inherit it.
    ignore.sa_handler = SIG_IGN;
    (void)::sigaction(SIGPIPE, &ignore, &before);
    const bool fed = UPDATE_WriteAll(inWrite.Get(), digest, sizeof digest);
    (void)::sigaction(SIGPIPE, &before, nullptr);
    // Ends the signer's input before its output is read; otherwise a signer reading to the end of
    // its input and mkpkg would wait for each other.
    inWrite.Reset();
    std::string sig;
    bool readFailed = false;
    for (char buf[4096];;) {
        ssize_t n = UPDATE_ReadRetry(outRead.Get(), buf, sizeof buf);
        if (n <= 0) {
            readFailed = n < 0;
            break;
        }
        // Stops storing just past the limit but goes on draining: 65536 bytes held plus one more
        // read of 4096 make 69632, enough for the size test below.
        if (sig.size() < kOutputMax + 1) {
            sig.append(buf, static_cast<size_t>(n));
        }
    }
    outRead.Reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status means something only for a process that was not killed, so the signal is
    // tested first. Both come before the output tests, so that a failed signer is reported as such
    // and not as one that printed nothing.
    if (WIFSIGNALED(status)) {
        *pText = name + " was ended by signal " + std::to_string(WTERMSIG(status)) + "; nothing written";
        return 1;
    }
    if (WEXITSTATUS(status) != 0) {
        *pText = name + " exited with status " + std::to_string(WEXITSTATUS(status)) + "; nothing written";
        return 1;
    }
    if (readFailed) {
        *pText = name + ": its output could not be read; nothing written";
        return 1;
    }
    if (sig.empty()) {
        *pText = name + " printed no signature" + (fed ? "" : " (it did not read the digest)") + "; nothing written";
        return 1;
    }
    if (sig.size() > kOutputMax) {
        *pText = name + " printed more than " + std::to_string(kOutputMax) + " bytes: no signature; nothing written";
        return 2;
    }
    // The package is hashed again there, so one that changed while the signer ran fails
    // verification.
    return MKPKG_AttachBytes(keys, pszPackage, sig, name, pText);
}
