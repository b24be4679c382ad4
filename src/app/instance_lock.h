// One update at a time: the instance lock and the count of running copies.
#pragma once

// The single-instance lock, taken before anything is fetched, copied or
// written. A process started by the holder (the re-execution from RAM, the
// package's tool of a hand-over) inherits the holder's descriptor and so
// holds the lock too; any other start finds it taken.
enum UPDATE_LOCK_E {
    UPDATE_LOCK_HELD = 0,   // this process holds the lock
    UPDATE_LOCK_BUSY = 1,   // another update holds it
    UPDATE_LOCK_NONE = -1,  // no lock could be taken on a regular file: the run is refused
};
UPDATE_LOCK_E UPDATE_TakeUpdateLock();
int FUNC_CountPid(const char *pszName);
