// SPDX-License-Identifier: GPL-2.0
/*
 * The recorder's NOR chip for guests whose kernel has no RAM-backed MTD:
 * a vmalloc'ed array that behaves as NOR flash, not as RAM.
 *
 *   a fresh chip reads 0xff (erased)
 *   erase sets whole blocks to 0xff; a request off the block grid fails
 *   a write can only clear bits: new = old & data, so a write over
 *   unerased data leaves the AND of both, as the real part does
 *
 * Parameters, in KiB: total_size (default 4096) and erase_size (default 128).
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mtd/mtd.h>
#include <linux/mutex.h>
#include <linux/sizes.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

static unsigned long total_size = 4096;
module_param(total_size, ulong, 0444);
MODULE_PARM_DESC(total_size, "chip size in KiB (4096)");

static unsigned long erase_size = 128;
module_param(erase_size, ulong, 0444);
MODULE_PARM_DESC(erase_size, "erase block size in KiB (128)");

static struct mtd_info nor_mtd;
static u8 *nor_mem;
/* The MTD core does not serialise calls; a write's read-modify-write must not interleave. */
static DEFINE_MUTEX(nor_lock);

static int nor_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	u64 addr = instr->addr, len = instr->len;
	u32 rem;

	/* The core checks the range; whole blocks only is ours to check. */
	div_u64_rem(addr, mtd->erasesize, &rem);
	if (rem)
		return -EINVAL;
	div_u64_rem(len, mtd->erasesize, &rem);
	if (rem || addr + len > mtd->size)
		return -EINVAL;

	mutex_lock(&nor_lock);
	memset(nor_mem + addr, 0xff, len);
	mutex_unlock(&nor_lock);
	/* Done when we return: the erase has no completion callback any more. */
	return 0;
}

static int nor_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf)
{
	mutex_lock(&nor_lock);
	memcpy(buf, nor_mem + from, len);
	mutex_unlock(&nor_lock);
	*retlen = len;
	return 0;
}

static int nor_write(struct mtd_info *mtd, loff_t to, size_t len, size_t *retlen, const u_char *buf)
{
	u8 *cell = nor_mem + to;
	size_t i;

	mutex_lock(&nor_lock);
	for (i = 0; i < len; i++)
		cell[i] &= buf[i];
	mutex_unlock(&nor_lock);
	*retlen = len;
	return 0;
}

static int __init nor_init(void)
{
	u64 size = (u64)total_size * 1024;
	u64 block = (u64)erase_size * 1024;
	u32 rem;
	int ret;

	if (!block || block > U32_MAX || !size || size > SZ_1G) {
		pr_err("recorder_nor: total_size %lu or erase_size %lu KiB out of range\n",
		       total_size, erase_size);
		return -EINVAL;
	}
	div_u64_rem(size, (u32)block, &rem);
	if (rem) {
		pr_err("recorder_nor: total_size %lu KiB is not a whole number of %lu KiB blocks\n",
		       total_size, erase_size);
		return -EINVAL;
	}

	nor_mem = vmalloc(size);
	if (!nor_mem)
		return -ENOMEM;
	memset(nor_mem, 0xff, size);

	nor_mtd.name = "recorder NOR";
	nor_mtd.type = MTD_NORFLASH;
	nor_mtd.flags = MTD_CAP_NORFLASH;
	nor_mtd.size = size;
	nor_mtd.erasesize = block;
	nor_mtd.writesize = 1;
	nor_mtd.writebufsize = 1;
	nor_mtd.owner = THIS_MODULE;
	nor_mtd._erase = nor_erase;
	nor_mtd._read = nor_read;
	nor_mtd._write = nor_write;

	ret = mtd_device_register(&nor_mtd, NULL, 0);
	if (ret) {
		vfree(nor_mem);
		nor_mem = NULL;
	}
	return ret;
}

static void __exit nor_exit(void)
{
	mtd_device_unregister(&nor_mtd);
	vfree(nor_mem);
}

module_init(nor_init);
module_exit(nor_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("RAM-backed NOR flash of the recorder emulator");
