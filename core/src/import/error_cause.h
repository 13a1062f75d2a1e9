// Why a file failed, in the few causes a photographer can act on: a full or read-only
// drive, a refused permission, a card that went away or cannot be read, a name the drive
// cannot hold, a copy that did not read back identical. Decided from the failing call's
// errno and the root it worked on, never from the failure's text.
#pragma once

#include "fsops/copy_verified.h"
#include "records.h"

namespace pictavor {

// The root a failing system call worked on: the card (or source folder), the library or
// the backup.
enum class FailedRoot { source, destination, backup };

// The cause of a system call's failure with `error_number` on `root`. Full and read-only
// are told apart for the library and the backup; a missing, vanished or failing device is
// "source_unreadable" only on the source (where it means the card was pulled or is
// failing); anything else is "other".
ErrorCause classify_error(int error_number, FailedRoot root);

// The cause of a failed verified copy into `destination_root` (the library or the backup):
// the failing call's errno on the side it worked on, a read-back that differed
// ("verify_failed"), a source that read differently twice ("source_unreadable").
ErrorCause classify_copy_failure(const CopyFailure& failure, FailedRoot destination_root);

}  // namespace pictavor
