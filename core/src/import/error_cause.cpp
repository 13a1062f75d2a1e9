// The errno table behind the error causes of the report.
#include "import/error_cause.h"

#include <cerrno>

namespace pictavor {

// Space and read-only errors depend on the root: on the source they give other, otherwise backup
// picks the backup_ cause and destination the destination_ one. Permission and name-length errors
// give the same cause on every root.
ErrorCause classify_error(int error_number, FailedRoot root) {
  const bool backup = root == FailedRoot::backup;
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
      if (root == FailedRoot::source) return ErrorCause::other;
      return backup ? ErrorCause::backup_full : ErrorCause::destination_full;
    case EROFS:
      if (root == FailedRoot::source) return ErrorCause::other;
      return backup ? ErrorCause::backup_read_only : ErrorCause::destination_read_only;
    case EACCES:
    case EPERM: return ErrorCause::permission_denied;
    case ENAMETOOLONG: return ErrorCause::name_too_long;
    case EIO:
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
      // Errors of a missing or failing device mean an unreadable card only on the source; on the
      // library or backup they are other.
      return root == FailedRoot::source ? ErrorCause::source_unreadable : ErrorCause::other;
    default: return ErrorCause::other;
  }
}

ErrorCause classify_copy_failure(const CopyFailure& failure, FailedRoot destination_root) {
  switch (failure.kind) {
    case CopyFailure::Kind::system:
      // A system error is charged to the source only when its side is the source; any other side
      // falls to the root the caller passes.
      return classify_error(failure.error_number,
                            failure.side == CopyFailure::Side::source ? FailedRoot::source : destination_root);
    case CopyFailure::Kind::read_back_differs: return ErrorCause::verify_failed;
    case CopyFailure::Kind::source_reads_differ: return ErrorCause::source_unreadable;
    case CopyFailure::Kind::other: return ErrorCause::other;
  }
  // Reached only when kind holds a value outside the listed ones.
  return ErrorCause::other;
}

}  // namespace pictavor
