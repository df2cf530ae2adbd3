/*
 * Tests PathGuard's checks on sync paths. CheckRelative and CheckDiskName return an empty string
 * for an accepted name and a non-empty reason otherwise. FromServicePath turns a slash-separated
 * service path into a backslash-separated relative one, or returns empty and fills its reason.
 * IsInside tells whether a full path is the folder or lies below it. Tables of cases list the
 * accepted and refused inputs, and each failure message names the input.
 */
#include "sync/rules/PathGuard.h"

#include "foundation/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>

namespace {

// Builds long names to probe the limit on a name's length.
QString Repeated(const QString& text, int times)
{
    QString result;
    for (int n = 0; n < times; ++n)
        result += text;
    return result;
}

TEST(PathGuardTest, RelativePathsInsideTheFolderAreAccepted)
{
    // The root alone, spaces, quotes, non-Latin script and names that merely start or end with
    // dots all pass. The limit is counted in UTF-8 bytes: 255 'a' pass, and so do 127 'é', which
    // take 254 bytes.
    const QString accepted[] = {
        QStringLiteral("\\"),
        QStringLiteral("\\a.txt"),
        QStringLiteral("\\Docs\\a b.txt"),
        QStringLiteral("\\O'Brien\\it's.txt"),
        QStringLiteral("\\文件\\報告 2024.docx"),
        QStringLiteral("\\.hidden\\..name\\name.."),
        QStringLiteral("\\") + Repeated(QStringLiteral("a"), 255),
        QStringLiteral("\\") + Repeated(QStringLiteral("é"), 127),  // 254 bytes
    };
    for (const QString& path : accepted)
        EXPECT_EQ(PathGuard::CheckRelative(path), QString()) << path.toStdString();
}

TEST(PathGuardTest, PathsThatWouldLeaveTheFolderOrCannotBeNamedAreRefused)
{
    // Refused: empty, no leading backslash, forward slashes, a trailing or doubled separator, "."
    // or ".." components, NUL, newline, DEL, and a lone surrogate. 256 'a' or 128 'é' are both 256
    // bytes, one over the limit.
    const QString refused[] = {
        QString(),
        QStringLiteral("a.txt"),
        QStringLiteral("/a.txt"),
        QStringLiteral("\\a\\"),
        QStringLiteral("\\a\\\\b"),
        QStringLiteral("\\.."),
        QStringLiteral("\\."),
        QStringLiteral("\\a\\..\\..\\etc"),
        QStringLiteral("\\a/b"),
        QStringLiteral("\\a") + QChar(0) + QStringLiteral("b"),
        QStringLiteral("\\a\nb"),
        QStringLiteral("\\a\x7f"),
        QStringLiteral("\\") + Repeated(QStringLiteral("a"), 256),
        QStringLiteral("\\") + Repeated(QStringLiteral("é"), 128),  // 256 bytes
        QStringLiteral("\\a") + QChar(0xD800),                      // half a surrogate pair
    };
    for (const QString& path : refused)
        EXPECT_NE(PathGuard::CheckRelative(path), QString()) << path.toStdString();
}

TEST(PathGuardTest, DiskNamesMustBeUtf8WithoutSeparators)
{
    EXPECT_EQ(PathGuard::CheckDiskName(QByteArray("report.txt")), QString());
    EXPECT_EQ(PathGuard::CheckDiskName(QStringLiteral("報告").toUtf8()), QString());
    // The single byte 0xE9 is not valid UTF-8, so the name is refused.
    EXPECT_NE(PathGuard::CheckDiskName(QByteArray("caf\xe9.txt")), QString());
    EXPECT_NE(PathGuard::CheckDiskName(QByteArray("a\\b.txt")), QString());
    // ".." is refused as a disk name as well as in a relative path.
    EXPECT_NE(PathGuard::CheckDiskName(QByteArray("..")), QString());
}

TEST(PathGuardTest, ServicePathsBecomeRelativePathsOrAreRefused)
{
    const struct {
        const char* service;
        // For a refused path the result must be empty and the reason non-empty.
        const char* relative;  // nullptr: refused
    } cases[] = {
        {"/", "\\"},
        {"/Docs/a.txt", "\\Docs\\a.txt"},
        {"/O'Brien", "\\O'Brien"},
        {"/a\\b", nullptr},
        {"Docs/a.txt", nullptr},
        {"/a/../../etc/passwd", nullptr},
        {"/a//b", nullptr},
        {"/a/", nullptr},
        {"/a/\tb", nullptr},
    };
    for (const auto& c : cases) {
        QString reason;
        const QString relative = PathGuard::FromServicePath(QString::fromUtf8(c.service), reason);
        if (c.relative) {
            EXPECT_EQ(relative, QString::fromUtf8(c.relative)) << c.service;
            EXPECT_EQ(reason, QString()) << c.service;
        } else {
            EXPECT_EQ(relative, QString()) << c.service;
            EXPECT_NE(reason, QString()) << c.service;
        }
    }
}

// What the service sends is Base64url of bytes: a zero byte or bytes that are
// not UTF-8 reach the check as they were sent, and the path is refused.
TEST(PathGuardTest, SentPathsWithAZeroByteOrNotUtf8AreRefused)
{
    const struct {
        QByteArray sent;
        const char* reason;
    } cases[] = {
        {QByteArray("/trigger1.txt\0.not-this-one", 27), "NUL in name"},
        {QByteArray("/a\0/b.txt", 9), "NUL in name"},
        {QByteArray("/bad\xED\xB3\xBFutf.txt"), "name is not valid UTF-8"},  // an encoded surrogate
        {QByteArray("/caf\xE9.txt"), "name is not valid UTF-8"},
        {QByteArray("/over\xC0\xAFlong"), "name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        // Encoding and decoding again copies what the service sends. Decoding must succeed, so the
        // zero byte or bad bytes reach FromServicePath as they are.
        const std::optional<QString> decoded = Base64UrlDecodeText(QString::fromLatin1(Base64UrlEncode(c.sent)));
        ASSERT_TRUE(decoded.has_value());
        QString reason;
        EXPECT_EQ(PathGuard::FromServicePath(*decoded, reason), QString());
        EXPECT_EQ(reason, QString::fromLatin1(c.reason));
    }
    QString reason;
    const std::optional<QString> replaced =
        Base64UrlDecodeText(QString::fromLatin1(Base64UrlEncode(QByteArray("/bad\xEF\xBF\xBDutf.txt"))));
    // EF BF BD is valid UTF-8 for U+FFFD, so this path is accepted with the replacement character
    // kept.
    EXPECT_EQ(PathGuard::FromServicePath(replaced.value_or(QString()), reason), QStringLiteral("\\bad\uFFFDutf.txt"));
}

TEST(PathGuardTest, InsideMeansTheFolderOrBelowItNeverABarePrefix)
{
    // A trailing slash on either side is allowed. Matching is case-sensitive, a shared prefix
    // without a separator ("/database.txt") is outside, and relative paths are never inside.
    const struct {
        const char* folder;
        const char* full;
        bool inside;
    } cases[] = {
        {"/data", "/data", true},
        {"/data", "/data/", true},
        {"/data", "/data/a.txt", true},
        {"/data/", "/data/a.txt", true},
        {"/data", "/database.txt", false},
        {"/data", "/data2/a.txt", false},
        {"/data", "/DATA/a.txt", false},
        {"/data", "/dat", false},
        {"/data", "data/a.txt", false},
        {"data", "data/a.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathGuard::IsInside(QString::fromUtf8(c.folder), QString::fromUtf8(c.full)), c.inside)
            << c.folder << " " << c.full;
}

}  // namespace
