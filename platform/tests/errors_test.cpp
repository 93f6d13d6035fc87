/*
 * Pins the exact message texts of the library's error types. It shows that EAbort is not caught by
 * a handler for Exception, and that ErrnoText gives text only for codes the system knows.
 */
#include "platform/sys/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tolvrek {
namespace {

TEST(Errors, MessagesAreExact) {
    EXPECT_EQ(EListError(7).message(), u"List index out of bounds (7)");
    // The code and the system text are joined by "\r\n"; an extra text is appended directly, with
    // no separator.
    EXPECT_EQ(EOSError(ENOENT).message(), u"System Error.  Code: 2.\r\nNo such file or directory");
    EXPECT_EQ(EOSError(ENOENT, u"!").message(),
              u"System Error.  Code: 2.\r\nNo such file or directory!");
    // Code 0 gives a generic text instead of a system description.
    EXPECT_EQ(EOSError(0).message(), u"A call to an OS function failed");
    EXPECT_EQ(EFOpenError(u"/x/y", ENOENT).message(),
              u"Cannot open file \"/x/y\". No such file or directory");
    EXPECT_EQ(EFCreateError(u"/x/y", ENOTDIR).message(),
              u"Cannot create file \"/x/y\". Not a directory");
    EXPECT_STREQ(EListError(-1).what(), "List index out of bounds (-1)");
}

TEST(Errors, CancellationIsNotAnOrdinaryError) {
    // A catch of the library's errors must not swallow the silent cancellation.
    bool caught_as_exception = false;
    // The outer handler catches EAbort, so the test goes on after the inner Exception handler
    // fails to match it.
    try {
        try {
            throw EAbort();
        } catch (const Exception&) {
            caught_as_exception = true;
        }
    } catch (const EAbort&) {
    }
    EXPECT_FALSE(caught_as_exception);
}

TEST(Errors, ErrnoTextIsEmptyForCodesTheSystemDoesNotKnow) {
    EXPECT_EQ(ErrnoText(EACCES), u"Permission denied");
    // Zero, unknown and negative codes all give an empty string.
    EXPECT_EQ(ErrnoText(0), u"");
    EXPECT_EQ(ErrnoText(99999), u"");
    EXPECT_EQ(ErrnoText(-5), u"");
}

}  // namespace
}  // namespace tolvrek
