/*
 * Checks both classifiers with case tables, each row traced by its errno and root or by a name, so
 * a failing row can be told apart. The first table pairs the errnos the classifier names with the
 * roots where the answer changes, plus some errnos that fall to other. The second shows copy
 * failures decided by their kind and side, never by their message.
 */
#include "import/error_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace pictavor {
namespace {

TEST(ClassifyError, ErrnoAndRootGiveTheCause) {
  struct Case {
    int error_number;
    FailedRoot root;
    ErrorCause cause;
  };
  // ENOSPC shows the three ways a root can steer one errno: backup_full on the backup,
  // destination_full on the library, and other on the source.
  const Case cases[] = {
      {ENOSPC, FailedRoot::destination, ErrorCause::destination_full},
      {ENOSPC, FailedRoot::backup, ErrorCause::backup_full},
      {EDQUOT, FailedRoot::destination, ErrorCause::destination_full},
      {EDQUOT, FailedRoot::backup, ErrorCause::backup_full},
      {EROFS, FailedRoot::destination, ErrorCause::destination_read_only},
      {EROFS, FailedRoot::backup, ErrorCause::backup_read_only},
      // A write-protected card refuses the deletion of an original: not the library's fault.
      {EROFS, FailedRoot::source, ErrorCause::other},
      {EACCES, FailedRoot::source, ErrorCause::permission_denied},
      {EACCES, FailedRoot::destination, ErrorCause::permission_denied},
      {EPERM, FailedRoot::backup, ErrorCause::permission_denied},
      {ENAMETOOLONG, FailedRoot::destination, ErrorCause::name_too_long},
      {ENAMETOOLONG, FailedRoot::backup, ErrorCause::name_too_long},
      {EIO, FailedRoot::source, ErrorCause::source_unreadable},
      {ENOENT, FailedRoot::source, ErrorCause::source_unreadable},
      {ENODEV, FailedRoot::source, ErrorCause::source_unreadable},
      {ENXIO, FailedRoot::source, ErrorCause::source_unreadable},
      // The same errors on the library's side are no card removed.
      {EIO, FailedRoot::destination, ErrorCause::other},
      {ENOENT, FailedRoot::backup, ErrorCause::other},
      // Only the library or backup can be full.
      {ENOSPC, FailedRoot::source, ErrorCause::other},
      // A file too large for FAT is not a full drive.
      {EFBIG, FailedRoot::destination, ErrorCause::other},
      {EINVAL, FailedRoot::destination, ErrorCause::other},
      {0, FailedRoot::destination, ErrorCause::other},
  };
  for (const auto& c : cases) {
    // The root prints as its enum number, in declaration order: source 0, destination 1, backup 2.
    SCOPED_TRACE(std::to_string(c.error_number) + " on root " + std::to_string(static_cast<int>(c.root)));
    EXPECT_EQ(classify_error(c.error_number, c.root), c.cause);
  }
}

TEST(ClassifyCopyFailure, SideOfTheCallAndVerificationDecide) {
  using Kind = CopyFailure::Kind;
  using Side = CopyFailure::Side;
  struct Case {
    const char* name;
    CopyFailure failure;
    FailedRoot into;
    ErrorCause cause;
  };
  // Each failure lists its text, kind, side and errno. The side, not the root passed in, decides
  // whether a system error is the card's: EIO on the source side is source_unreadable even for a
  // copy into the library.
  const Case cases[] = {
      {"card read fails", {"Input/output error (os error 5)", Kind::system, Side::source, EIO}, FailedRoot::destination,
       ErrorCause::source_unreadable},
      {"library write fails", {"Input/output error (os error 5)", Kind::system, Side::destination, EIO},
       FailedRoot::destination, ErrorCause::other},
      {"backup full", {"No space left on device (os error 28)", Kind::system, Side::destination, ENOSPC},
       FailedRoot::backup, ErrorCause::backup_full},
      // The text alone decides nothing.
      {"text of a full drive, errno of a read-only one", {"No space left on device", Kind::system, Side::destination, EROFS},
       FailedRoot::destination, ErrorCause::destination_read_only},
      {"read-back differs", {"checksum mismatch", Kind::read_back_differs, Side::destination, 0}, FailedRoot::backup,
       ErrorCause::verify_failed},
      {"card reads differ", {"the source gave two different reads", Kind::source_reads_differ, Side::destination, 0},
       FailedRoot::destination, ErrorCause::source_unreadable},
      {"name taken meanwhile", {"destination exists", Kind::other, Side::destination, 0}, FailedRoot::destination,
       ErrorCause::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_copy_failure(c.failure, c.into), c.cause);
  }
}

}  // namespace
}  // namespace pictavor
