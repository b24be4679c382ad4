// SPDX-License-Identifier: GPL-2.0
/*
 * The recorder's own kernel files, as the emulator's guest offers them:
 *
 *   /proc/board_type, /proc/uboot_rev, /proc/env   texts set by the scenario
 *   /proc/rmc/test                                  writes are recorded, never reset
 *   /dev/hal_nvram                                  set-variable request 0x40615
 *
 * Scenarios steer and observe them through /proc/emu:
 *
 *   board_type, uboot_rev, env   write: replace the text; read: the text
 *   resets                       read: one line per write to /proc/rmc/test,
 *                                "<monotonic ns> <bytes as hex>"; write: clear
 *   nvram                        read: one line per variable, "name=value";
 *                                write: clear
 *   nvram_requests               read: number of set-variable requests seen
 *   nvram_fail                   write 1: the set-variable request fails (EIO)
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#define TEXT_MAX (64 * 1024)
#define RESET_MAX 64
#define RESET_BYTES 16
#define NVRAM_CMD 0x40615
#define NVRAM_NAME 64
#define NVRAM_VALUE 5120
#define NVRAM_MAX 64

// buf has a fixed capacity of TEXT_MAX and is not NUL-terminated; len alone says how much of it is
// valid, and 0 means an empty text.
struct emu_text {
	char *buf;
	size_t len;
};

struct emu_reset {
	u64 ns;
	size_t len;
	u8 bytes[RESET_BYTES];
};

// Both the ioctl argument as user space lays it out and the stored form. It holds only char
// arrays, so 32-bit and 64-bit callers see the same 5184 bytes.
struct emu_var {
	char name[NVRAM_NAME];
	char value[NVRAM_VALUE];
};

// Guards the texts, the reset log and the variable table with their lengths and counts.
static DEFINE_MUTEX(emu_lock);
static struct emu_text text_board_type, text_uboot_rev, text_env;
static struct emu_reset resets[RESET_MAX];
static unsigned int reset_count;
static struct emu_var *vars; /* NVRAM_MAX entries */
static unsigned int var_count;
static unsigned int nvram_requests;
static int nvram_fail;
// Parents of the entries made at init; their contents are removed as whole subtrees in
// emu_cleanup.
static struct proc_dir_entry *dir_rmc, *dir_emu;

/* ---- texts ---------------------------------------------------------- */

static int text_show(struct seq_file *m, void *v)
{
	// seq_file calls this again with a larger buffer when the text does not fit, so it must print
	// the whole text each time and change nothing.
	struct emu_text *t = m->private;

	mutex_lock(&emu_lock);
	if (t->len)
		seq_write(m, t->buf, t->len);
	mutex_unlock(&emu_lock);
	return 0;
}

static int text_open(struct inode *inode, struct file *file)
{
	// The entry's data pointer selects the text. The read-only file in /proc and its writable twin
	// in /proc/emu carry the same pointer, so a scenario's write shows up at once in the file the
	// tool reads.
	struct emu_text *t = pde_data(inode);

	/* "> file" with nothing written still empties the text. */
	if ((file->f_mode & FMODE_WRITE) && (file->f_flags & O_TRUNC)) {
		mutex_lock(&emu_lock);
		t->len = 0;
		mutex_unlock(&emu_lock);
	}
	return single_open(file, text_show, t);
}

/* A write at offset 0 replaces the text; later chunks of the same write append. */
static ssize_t text_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	// single_open stored a seq_file in private_data, and the text handed to it sits in that
	// object's own private field.
	struct emu_text *t = ((struct seq_file *)file->private_data)->private;
	ssize_t ret = count;

	mutex_lock(&emu_lock);
	// The old text goes before the new one is checked or copied, so a first chunk that fails
	// leaves the text empty.
	if (*ppos == 0)
		t->len = 0;
	// Only appending exactly at the end is accepted, so no gap of stale bytes can arise. With 10
	// bytes stored, a write at offset 4 fails; with 65000 stored, another 1000 would pass 65536
	// and fails too, keeping the 65000.
	if (*ppos != t->len || t->len + count > TEXT_MAX) {
		ret = -ENOSPC;
		goto out;
	}
	if (copy_from_user(t->buf + t->len, ubuf, count)) {
		ret = -EFAULT;
		goto out;
	}
	// Length and file offset advance together; the next chunk is accepted only while they agree.
	t->len += count;
	*ppos += count;
out:
	mutex_unlock(&emu_lock);
	return ret;
}

static const struct proc_ops text_ro_ops = {
	.proc_open = text_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static const struct proc_ops text_rw_ops = {
	.proc_open = text_open,
	.proc_read = seq_read,
	.proc_write = text_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

/* ---- /proc/rmc/test ------------------------------------------------- */

static ssize_t rmc_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	// The time is taken on entry, before the copy and any wait for the lock, so it marks the
	// request and not its recording.
	struct emu_reset r = { .ns = ktime_get_ns() };

	// Longer writes are cut to 16 bytes in the record, yet the log line and the return value use
	// the full count, so the writer sees complete success.
	r.len = min_t(size_t, count, RESET_BYTES);
	if (copy_from_user(r.bytes, ubuf, r.len))
		return -EFAULT;
	mutex_lock(&emu_lock);
	// Once 64 resets are held, further ones are logged by the kernel but not recorded, until a
	// write to the resets file empties the list.
	if (reset_count < RESET_MAX)
		resets[reset_count++] = r;
	mutex_unlock(&emu_lock);
	pr_info("recorder_emu: reset requested (%zu bytes)\n", count);
	return count;
}

static const struct proc_ops rmc_ops = {
	.proc_write = rmc_write,
	.proc_lseek = noop_llseek,
};

static int resets_show(struct seq_file *m, void *v)
{
	unsigned int i;

	mutex_lock(&emu_lock);
	// The hex form has no separators: the two bytes 0x31 0x0a print as "310a".
	for (i = 0; i < reset_count; i++)
		seq_printf(m, "%llu %*phN\n", resets[i].ns, (int)resets[i].len, resets[i].bytes);
	mutex_unlock(&emu_lock);
	return 0;
}

static int resets_open(struct inode *inode, struct file *file)
{
	return single_open(file, resets_show, NULL);
}

static ssize_t resets_clear(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	mutex_lock(&emu_lock);
	// Dropping the count is enough, because readers stop at it and new records overwrite the old
	// slots. The written content is not looked at.
	reset_count = 0;
	mutex_unlock(&emu_lock);
	return count;
}

static const struct proc_ops resets_ops = {
	.proc_open = resets_open,
	.proc_read = seq_read,
	.proc_write = resets_clear,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

/* ---- /dev/hal_nvram ------------------------------------------------- */

static long nvram_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct emu_var *item;
	unsigned int i;
	long ret = 0;

	if (cmd != NVRAM_CMD)
		return -ENOTTY;
	// At over 5 KiB the item is too large for the kernel stack. It is also filled before the lock
	// is taken, so a slow user page does not hold up others.
	item = kmalloc(sizeof(*item), GFP_KERNEL);
	if (!item)
		return -ENOMEM;
	if (copy_from_user(item, (void __user *)arg, sizeof(*item))) {
		kfree(item);
		return -EFAULT;
	}
	// User space may send fields with no terminator; strcmp here and the %s in nvram_show depend
	// on there being one.
	item->name[NVRAM_NAME - 1] = '\0';
	item->value[NVRAM_VALUE - 1] = '\0';

	mutex_lock(&emu_lock);
	// Counted before the failure switch is tested, so refused requests show up in nvram_requests
	// as well.
	nvram_requests++;
	if (nvram_fail) {
		ret = -EIO;
		goto out;
	}
	// Leaves i at the entry of that name, or at var_count when the name is new. With two variables
	// stored, a new name gives i = 2, is copied to vars[2] and raises the count to 3.
	for (i = 0; i < var_count; i++)
		if (!strcmp(vars[i].name, item->name))
			break;
	// Reached only by a new name with all 64 slots in use; a known name can still be given a new
	// value then.
	if (i == NVRAM_MAX) {
		ret = -ENOSPC;
		goto out;
	}
	memcpy(&vars[i], item, sizeof(*item));
	if (i == var_count)
		var_count++;
out:
	mutex_unlock(&emu_lock);
	kfree(item);
	return ret;
}

static const struct file_operations nvram_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = nvram_ioctl,
	.compat_ioctl = nvram_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice nvram_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram",
	.fops = &nvram_fops,
	.mode = 0666,
};

static int nvram_show(struct seq_file *m, void *v)
{
	unsigned int i;

	mutex_lock(&emu_lock);
	for (i = 0; i < var_count; i++)
		seq_printf(m, "%s=%s\n", vars[i].name, vars[i].value);
	mutex_unlock(&emu_lock);
	return 0;
}

static int nvram_open(struct inode *inode, struct file *file)
{
	return single_open(file, nvram_show, NULL);
}

static ssize_t nvram_clear(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	mutex_lock(&emu_lock);
	// Clears the variables and the request counter together, but leaves nvram_fail as the scenario
	// set it.
	var_count = 0;
	nvram_requests = 0;
	mutex_unlock(&emu_lock);
	return count;
}

static const struct proc_ops nvram_ops = {
	.proc_open = nvram_open,
	.proc_read = seq_read,
	.proc_write = nvram_clear,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int requests_show(struct seq_file *m, void *v)
{
	// A single integer is read, so the lock is not needed.
	seq_printf(m, "%u\n", READ_ONCE(nvram_requests));
	return 0;
}

static int requests_open(struct inode *inode, struct file *file)
{
	return single_open(file, requests_show, NULL);
}

static const struct proc_ops requests_ops = {
	.proc_open = requests_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int fail_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%d\n", READ_ONCE(nvram_fail));
	return 0;
}

static int fail_open(struct inode *inode, struct file *file)
{
	return single_open(file, fail_show, NULL);
}

static ssize_t fail_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	int value;
	// Base 0 accepts decimal, octal and 0x forms, and a trailing newline as echo writes it. Any
	// non-zero value makes requests fail until 0 is written.
	int ret = kstrtoint_from_user(ubuf, count, 0, &value);

	if (ret)
		return ret;
	WRITE_ONCE(nvram_fail, value);
	return count;
}

static const struct proc_ops fail_ops = {
	.proc_open = fail_open,
	.proc_read = seq_read,
	.proc_write = fail_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

/* ---- module --------------------------------------------------------- */

static void emu_cleanup(void)
{
	// The entries go before the memory: once removal returns, no handler is running or can start,
	// so nothing still uses the buffers. Freeing first would leave open files reading released
	// memory.
	remove_proc_subtree("emu", NULL);
	remove_proc_subtree("rmc", NULL);
	remove_proc_entry("board_type", NULL);
	remove_proc_entry("uboot_rev", NULL);
	remove_proc_entry("env", NULL);
	vfree(vars);
	kvfree(text_board_type.buf);
	kvfree(text_uboot_rev.buf);
	kvfree(text_env.buf);
}

static int __init recorder_emu_init(void)
{
	int ret;

	text_board_type.buf = kvmalloc(TEXT_MAX, GFP_KERNEL);
	text_uboot_rev.buf = kvmalloc(TEXT_MAX, GFP_KERNEL);
	text_env.buf = kvmalloc(TEXT_MAX, GFP_KERNEL);
	// Zeroed, and from vmalloc because 64 entries of 5184 bytes come to about 324 KiB, a lot to
	// ask for as physically contiguous memory.
	vars = vzalloc(sizeof(*vars) * NVRAM_MAX);
	if (!text_board_type.buf || !text_uboot_rev.buf || !text_env.buf || !vars)
		goto nomem;

	if (!proc_create_data("board_type", 0444, NULL, &text_ro_ops, &text_board_type) ||
	    !proc_create_data("uboot_rev", 0444, NULL, &text_ro_ops, &text_uboot_rev) ||
	    !proc_create_data("env", 0444, NULL, &text_ro_ops, &text_env))
		goto nomem;
	dir_rmc = proc_mkdir("rmc", NULL);
	dir_emu = proc_mkdir("emu", NULL);
	if (!dir_rmc || !dir_emu || !proc_create("test", 0222, dir_rmc, &rmc_ops) ||
	    !proc_create_data("board_type", 0644, dir_emu, &text_rw_ops, &text_board_type) ||
	    !proc_create_data("uboot_rev", 0644, dir_emu, &text_rw_ops, &text_uboot_rev) ||
	    !proc_create_data("env", 0644, dir_emu, &text_rw_ops, &text_env) ||
	    !proc_create("resets", 0644, dir_emu, &resets_ops) ||
	    !proc_create("nvram", 0644, dir_emu, &nvram_ops) ||
	    !proc_create("nvram_requests", 0444, dir_emu, &requests_ops) ||
	    !proc_create("nvram_fail", 0644, dir_emu, &fail_ops))
		goto nomem;

	// Registered last, so the device can be opened only when the table behind it exists.
	ret = misc_register(&nvram_dev);
	if (ret) {
		emu_cleanup();
		return ret;
	}
	return 0;
nomem:
	emu_cleanup();
	return -ENOMEM;
}

static void __exit recorder_emu_exit(void)
{
	// The reverse of init: the device goes first, because its ioctl uses vars, which emu_cleanup
	// frees.
	misc_deregister(&nvram_dev);
	emu_cleanup();
}

module_init(recorder_emu_init);
module_exit(recorder_emu_exit);
MODULE_DESCRIPTION("Recorder kernel files and nvram driver for the update emulator");
MODULE_LICENSE("GPL");
