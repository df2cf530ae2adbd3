// Checks of the fake service itself, through plain HTTP requests written
// here: the wire form of a form post is built in this file, not taken from
// the client, so that the fake is checked against the contract alone.

#include "fakeservice/DecimalText.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/FormDecoder.h"
#include "tests/fakeservice/ServiceHostTest.h"
#include "tests/support/WaitUntil.h"
#include "fakeservice/TestAccount.h"

#include "foundation/Constants.h"
#include "foundation/crypto/Crypto.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// Aliases of the test account's values, the same account that SetUp adds, so targets and keys
// agree with it.
const QString& UserId = TestAccount::UserId;
const QString& UserSn = TestAccount::UserSn;
const QString& AccessKey = TestAccount::AccessKey;
const QString& AccessChecksum = TestAccount::AccessChecksum;
const QString& MemberToken = TestAccount::MemberToken;
// Two agent keys, so tests can tell one computer's commits from another's.
const QString AgentA = QStringLiteral("agent-a");
const QString AgentB = QStringLiteral("agent-b");

// Paths travel base64url-encoded in the my_base64_* fields.
QString Wire(const QString& path)
{
    return PathToBase64Url(path);
}

// The compact form keeps the object on one line inside a form field such as req_desc.
QString Json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A parsed reply: json stays empty when the body is not a JSON object, as with the HTML fault.
struct Reply {
    int http = 0;  // 0: no HTTP answer
    std::string body;
    QJsonObject json;

    // Empty when the field is missing or is not a string, so numeric fields such as expire must be
    // read from json directly.
    QString Text(const char* name) const { return json.value(QLatin1String(name)).toString(); }
};

class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body when the service is not running or the
        // account cannot be added.
        ASSERT_TRUE(service_.IsRunning());
        ASSERT_TRUE(State().AddAccount(TestAccount::Spec()));
    }

    FakeState& State() { return service_.State(); }

    static Reply ToReply(const httplib::Result& result)
    {
        Reply reply;
        // No result means the connection failed or was dropped before an answer, and http stays 0.
        if (!result)
            return reply;
        reply.http = result->status;
        reply.body = result->body;
        reply.json = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
        return reply;
    }

    Reply PostRaw(const std::string& target, const std::string& body)
    {
        // A fresh client per call, with a 5 s read timeout so a held reply ends the call instead
        // of blocking the test.
        httplib::Client client(service_.BaseUrl());
        client.set_read_timeout(5, 0);
        return ToReply(client.Post(target.c_str(), body, "application/x-www-form-urlencoded"));
    }

    std::string Target(const std::string& method, const QString& userId = UserId) const
    {
        // The current time goes into the path; tests pass UserSn here to check that the URL must
        // carry the user id.
        return MethodRouter::PathFor(method, userId.toStdString(), std::time(nullptr));
    }

    // An agent-interface call with the account's access key in front.
    Reply Call(const std::string& method, const QString& fields)
    {
        // The access key comes first and its checksum second; the access test shows that the
        // service refuses any other order.
        const QString body = QStringLiteral("access_key=%1&access_key_checksum=%2&%3").arg(AccessKey, AccessChecksum, fields);
        // WireBody puts the whole body into the wire form that the strict decoder expects.
        return PostRaw(Target(method), ServiceHostTest::WireBody(body));
    }

    Reply SetSyncJournal(const QString& agent, const QString& action, const QString& objType, const QJsonObject& desc)
    {
        // The reply's sync_journal object holds the key and checksum that Commit needs.
        return Call("setSyncJournal", QStringLiteral("action=%1&agent_key=%2&obj_type=%3&req_desc=%4")
                                          .arg(action, agent, objType, Json(desc)));
    }

    Reply Commit(const QString& agent, const QJsonObject& syncJournal)
    {
        return Call("commitSyncJournal",
                    QStringLiteral("agent_key=%1&sync_journal_key=%2&sync_journal_key_checksum=%3")
                        .arg(agent, syncJournal.value(QStringLiteral("key")).toString(),
                             syncJournal.value(QStringLiteral("checksum")).toString()));
    }

    // Registers and commits one change; the commit's reply.
    Reply Change(const QString& agent, const QString& action, const QString& objType, const QJsonObject& desc)
    {
        const Reply registered = SetSyncJournal(agent, action, objType, desc);
        // EXPECT rather than ASSERT: a refused registration still goes on to a commit with empty
        // key fields, and the caller checks that commit's reply.
        EXPECT_EQ(registered.Text("status"), u"1") << registered.body;
        return Commit(agent, registered.json.value(QStringLiteral("sync_journal")).toObject());
    }

    static QJsonObject FileDesc(const QString& path, int size, int mtime)
    {
        // Every number is sent as a text.
        return QJsonObject{{"my_base64_full_path_name", Wire(path)},
                           {"size", QString::number(size)},
                           {"local_mtime", QString::number(mtime)},
                           {"upload_type", "postFile2"}};
    }

    static QJsonObject PathDesc(const QString& path)
    {
        // Folders and recycles need only the path; the mtime is fixed.
        return QJsonObject{{"my_base64_full_path_name", Wire(path)}, {"local_mtime", "100"}};
    }

    Reply Metadata(const QString& objType, const QString& path, int recursive)
    {
        return Call("getMetadata", QStringLiteral("obj_type=%1&my_base64_full_path_name=%2&recursive=%3&recycle=0")
                                       .arg(objType, Wire(path))
                                       .arg(recursive));
    }

    Reply Journal(const QString& position, const QString& resultType)
    {
        // An empty position reads the journal from its start; result type "count" leaves out the
        // entries themselves.
        return Call("getSyncJournal", QStringLiteral("last_commit_time=%1&result_type=%2").arg(position, resultType));
    }

    FakeService service_;
};

// ---- Form bodies ------------------------------------------------------------------

TEST(FakeServiceForm, DecodesTheBodyOnceAndSplitsAtTheFirstEquals)
{
    struct Case {
        const char* body;
        const char* name;
        const char* value;
    };
    // Each body is decoded once as a whole, then split at '&' and at the first '='. So
    // "access_key=a%26b%3Dc+d" becomes access_key=a and b="c d", with '+' read as a space.
    const Case cases[] = {
        {"access_key=a%26b%3Dc+d", "b", "c d"},
        {"access_key=k%26p%3DL2EudHh0%3D%3D", "p", "L2EudHh0=="},
        {"access_key=k%26req_desc%3D%7B%22size%22%3A%2212%22%7D", "req_desc", "{\"size\":\"12\"}"},
        // A value is never decoded twice: "%2541" arrives as "%41", not "A".
        {"access_key=k%26v%3D%2541", "v", "%41"},
        {"access_key=k", "access_key", "k"},
    };
    for (const Case& c : cases) {
        const FormDecoder::Result result = FormDecoder::Decode(c.body, true);
        ASSERT_TRUE(result.fields) << c.body << ": " << qPrintable(result.error);
        EXPECT_EQ(result.fields->Value(QString::fromUtf8(c.name)), QString::fromUtf8(c.value)) << c.body;
        // Field order is kept: access_key is the first name in every case.
        EXPECT_EQ(result.fields->NameAt(0), u"access_key") << c.body;
    }
}

TEST(FakeServiceForm, StrictDecodingRefusesBodiesThatWereNotEncoded)
{
    // Strict decoding wants everything after access_key= percent-encoded; raw '&' or '=' and
    // broken escapes are refused.
    const char* const refused[] = {
        "access_key=k&agent_key=a",  // separators sent raw
        "access_key=k%26p%3DLw==",   // padding sent raw
        "access_key=k%2",            // cut escape
        "access_key=k%ZZ",           // not hex
    };
    for (const char* body : refused)
        EXPECT_FALSE(FormDecoder::Decode(body, true).fields) << body;
    // Lenient decoding still takes the raw separators.
    EXPECT_EQ(FormDecoder::Decode("access_key=k&agent_key=a", false).fields->Value("agent_key"), u"a");
}

TEST_F(FakeServiceTest, EncodedBodyRegistersTheAgentWithItsFieldsIntact)
{
    // The name holds '&' and spaces, which must survive as base64 text inside the encoded body.
    const QString name = QStringLiteral("My PC & more");
    const Reply set = Call("setAgentInfo", QStringLiteral("agent_key=%1&my_base64_agent_name=%2&sync_folder_md5sum=%3&agent_ver=1.0.0.1")
                                               .arg(AgentA, Base64UrlEncodeText(name), Md5Hex("/home/demo/tessaron")));
    ASSERT_EQ(set.http, 200);
    EXPECT_EQ(set.Text("status"), u"1") << set.body;

    const Reply get = Call("getAgentInfo", QStringLiteral("agent_key=%1&agent_ver=1.0.0.1").arg(AgentA));
    EXPECT_EQ(get.Text("status"), u"1") << get.body;
    EXPECT_EQ(get.Text("agent_key"), AgentA);
    EXPECT_EQ(get.Text("sync_folder_md5sum"), Md5Hex("/home/demo/tessaron"));
    // Exactly one agent is registered, and its name decodes back to the original.
    ASSERT_EQ(State().Agents(UserId).size(), 1u);
    EXPECT_EQ(Base64UrlDecodeText(State().Agents(UserId)[0].nameBase64), name);

    // An unregistered agent gets this text, which the expiry check below tells apart from a key
    // refusal.
    const Reply unknown = Call("getAgentInfo", QStringLiteral("agent_key=other&agent_ver=1"));
    EXPECT_EQ(unknown.Text("status"), u"0");
    EXPECT_EQ(unknown.Text("msg"), u"user agent not register");
}

// ---- Access key ---------------------------------------------------------------------

TEST_F(FakeServiceTest, RefusesCallsWithoutTheAccountsAccessKey)
{
    // The clock is at 5000 and the key is valid until 6000, so each case below fails only for the
    // one point it changes.
    State().SetClock(5000);
    State().SetAccessKey(UserId, AccessKey, AccessChecksum, 6000);
    // Starts with '&' so it can follow the checksum directly.
    const QString fields = QStringLiteral("&agent_key=a&my_base64_agent_name=YQ==&sync_folder_md5sum=x&agent_ver=1");
    struct Case {
        const char* what;
        QString body;
        QString urlUserId;
    };
    const Case cases[] = {
        {"wrong key", "access_key=nope&access_key_checksum=" + AccessChecksum + fields, UserId},
        {"wrong checksum", "access_key=" + AccessKey + "&access_key_checksum=nope" + fields, UserId},
        {"user_sn in the URL", "access_key=" + AccessKey + "&access_key_checksum=" + AccessChecksum + fields, UserSn},
        {"checksum not second", "access_key=" + AccessKey + fields + "&access_key_checksum=" + AccessChecksum, UserId},
    };
    for (const Case& c : cases) {
        const Reply reply = PostRaw(Target("setAgentInfo", c.urlUserId), ServiceHostTest::WireBody(c.body));
        EXPECT_EQ(reply.http, 200) << c.what;
        EXPECT_EQ(reply.Text("status"), u"0") << c.what;
        EXPECT_FALSE(reply.Text("msg").isEmpty()) << c.what;
    }
    // None of the refused calls registered an agent.
    EXPECT_TRUE(State().Agents(UserId).empty());

    // At 6001 the call is refused for its key, so the message must differ from the unknown-agent
    // text.
    State().SetClock(6001);  // the key has expired
    const Reply expired = Call("getAgentInfo", QStringLiteral("agent_key=a&agent_ver=1"));
    EXPECT_EQ(expired.Text("status"), u"0");
    EXPECT_NE(expired.Text("msg"), u"user agent not register");
}

// ---- Tree, commits and conflicts -------------------------------------------------------

TEST_F(FakeServiceTest, RootListingShowsCommittedFolderAndFile)
{
    // A folder, a file at the root and a file inside the folder, committed in turn; a new file
    // starts at version 1.
    const Reply folder = Change(AgentA, "add", "folder", PathDesc("/docs"));
    EXPECT_EQ(folder.Text("status"), u"1") << folder.body;
    const Reply file = Change(AgentA, "add", "file", FileDesc("/a.txt", 12, 100));
    EXPECT_EQ(file.Text("status"), u"1") << file.body;
    EXPECT_EQ(file.Text("conflict"), u"0");
    EXPECT_EQ(file.Text("version"), u"1");
    EXPECT_EQ(Change(AgentA, "add", "file", FileDesc("/docs/b.txt", 3, 200)).Text("status"), u"1");

    // Even with recursive=1 the root lists only its direct children: docs and a.txt, not
    // /docs/b.txt.
    const Reply root = Metadata("folder", "/", 1);
    ASSERT_EQ(root.Text("status"), u"1") << root.body;
    // The listing's timestamp is the time of the last journal commit.
    EXPECT_EQ(root.Text("timestamp"), State().Journal(UserId).back().commitTime);
    const QJsonObject metadata = root.json.value("metadata").toObject();
    const QJsonArray folders = metadata.value("folder").toArray();
    const QJsonArray files = metadata.value("file").toArray();
    ASSERT_EQ(folders.size(), 1);
    ASSERT_EQ(files.size(), 1);
    const QJsonObject a = files[0].toObject();
    EXPECT_EQ(a.value("name").toString(), u"a.txt");
    EXPECT_EQ(a.value("path").toString(), u"/");
    // The key is the MD5 of the user sn, an underscore and the full path, while path holds the
    // containing folder.
    EXPECT_EQ(a.value("key").toString(), Md5Hex(UserSn + "_/a.txt"));
    EXPECT_EQ(a.value("parent").toString(), SyncRootParentKey);
    EXPECT_EQ(a.value("sn").toString(), UserSn);
    EXPECT_EQ(a.value("size").toString(), u"12");
    EXPECT_EQ(a.value("local_mtime").toString(), u"100");
    EXPECT_EQ(folders[0].toObject().value("name").toString(), u"docs");

    const QJsonArray inner = Metadata("folder", "/docs", 1).json.value("metadata").toObject().value("file").toArray();
    ASSERT_EQ(inner.size(), 1);
    EXPECT_EQ(inner[0].toObject().value("path").toString(), u"/docs");
    // A child of /docs takes that folder's key as its parent.
    EXPECT_EQ(inner[0].toObject().value("parent").toString(), Md5Hex(UserSn + "_/docs"));

    const Reply missing = Metadata("file", "/nothing.txt", 0);
    // A missing file is not an error: status 1 with an empty file list.
    EXPECT_EQ(missing.Text("status"), u"1");
    EXPECT_TRUE(missing.json.value("metadata").toObject().value("file").toArray().isEmpty());
}

TEST_F(FakeServiceTest, StaleEditIsKeptAsConflictCopy)
{
    ASSERT_TRUE(State().SeedFile(UserId, "/a.txt", "v1", 100));
    QJsonObject edit = FileDesc("/a.txt", 5, 150);
    edit.insert("version", "1");
    // The seeded file is at version 1, so an edit naming 1 is accepted and moves it to 2.
    EXPECT_EQ(Change(AgentA, "edit", "file", edit).Text("version"), u"2");

    QJsonObject stale = FileDesc("/a.txt", 7, 160);
    stale.insert("version", "1");  // B has not seen A's edit
    // B still names version 1, which is now stale: its content is kept as "/a (conflict 1).txt",
    // while /a.txt keeps A's 5 bytes.
    const Reply conflict = Change(AgentB, "edit", "file", stale);
    ASSERT_EQ(conflict.Text("status"), u"1") << conflict.body;
    EXPECT_EQ(conflict.Text("conflict"), u"1");
    EXPECT_EQ(Base64UrlDecodeText(conflict.Text("my_base64_full_path_name")), u"/a (conflict 1).txt");

    EXPECT_EQ(State().FindItem(UserId, "/a.txt")->size, 5);
    EXPECT_EQ(State().FindItem(UserId, "/a (conflict 1).txt")->size, 7);
    // The journal records the copy as an add by B at the copy's path, not as B's edit.
    const FakeJournalEntry last = State().Journal(UserId).back();
    EXPECT_EQ(last.agentKey, AgentB);
    EXPECT_EQ(last.action, u"add");
    EXPECT_EQ(last.path, u"/a (conflict 1).txt");
}

TEST_F(FakeServiceTest, RefusedChangesAnswerTheServiceTexts)
{
    ASSERT_TRUE(State().SeedFile(UserId, "/docs/a.txt", "abc", 100));
    ASSERT_TRUE(State().SeedFile(UserId, "/b.txt", "b", 100));
    // A move onto a file that exists.
    const QJsonObject move{{"my_base64_orig_full_path_name", Wire("/b.txt")},
                           {"my_base64_dest_full_path_name", Wire("/docs/a.txt")},
                           {"local_mtime", "1"}};
    struct Case {
        const char* action;
        const char* objType;
        QJsonObject desc;
        const char* message;
    };
    const Case cases[] = {
        {"add", "file", FileDesc("/none/x.txt", 1, 1), "parent not exist"},
        {"add", "folder", PathDesc("/docs"), "folder already exist"},
        {"recycle", "file", PathDesc("/gone.txt"), "file not found in metadata"},
        {"recycle", "folder", PathDesc("/gone"), "folder not found in metadata"},
        {"move", "file", move, "dest file exists"},
        {"mod", "folder", PathDesc("/docs"), "caching data expired or not set"},
        {"add", "file", QJsonObject{{"my_base64_full_path_name", "not base64!"}}, "object path error"},
    };
    // Each bad change is refused at registration, before any commit.
    for (const Case& c : cases) {
        const Reply reply = SetSyncJournal(AgentA, c.action, c.objType, c.desc);
        EXPECT_EQ(reply.Text("status"), u"0") << c.action << " " << c.objType;
        EXPECT_EQ(reply.Text("msg"), QString::fromUtf8(c.message)) << c.action << " " << c.objType;
    }
}

TEST_F(FakeServiceTest, SyncJournalKeyCommitsOnceAndOnlyForItsAgent)
{
    const Reply registered = SetSyncJournal(AgentA, "add", "folder", PathDesc("/new"));
    const QJsonObject key = registered.json.value("sync_journal").toObject();
    // expire is a number, not a text.
    ASSERT_TRUE(key.value("expire").isDouble()) << registered.body;

    // A wrong agent is refused without spending the key, since A's own commit then succeeds. A
    // second commit by A is refused, and only one entry reaches the journal.
    const Reply wrongAgent = Commit(AgentB, key);
    EXPECT_EQ(wrongAgent.Text("msg"), u"agent_key not match in sync_journal");
    EXPECT_EQ(Commit(AgentA, key).Text("status"), u"1");
    EXPECT_EQ(Commit(AgentA, key).Text("msg"), u"sync_journal is expired or commited or fail");
    EXPECT_EQ(State().Journal(UserId).size(), 1u);
}

TEST_F(FakeServiceTest, FileCheckReportsTheCommittedUpload)
{
    // With size checks on, a commit without its upload is refused until 3 bytes, matching the
    // registered size, are appended under the journal key.
    State().SetRefuseSizeMismatch(true);
    const Reply registered = SetSyncJournal(AgentA, "add", "file", FileDesc("/a.txt", 3, 100));
    const QJsonObject key = registered.json.value("sync_journal").toObject();
    EXPECT_EQ(Commit(AgentA, key).Text("msg"), u"file not exist");  // nothing uploaded yet
    ASSERT_TRUE(State().AppendUpload(UserId, key.value("key").toString(), "abc"));
    ASSERT_EQ(Commit(AgentA, key).Text("status"), u"1");
    EXPECT_EQ(State().FindItem(UserId, "/a.txt")->content.Bytes(), "abc");

    const Reply check = Call("getFileCheck", QStringLiteral("agent_key=%1&my_base64_full_path_name=%2").arg(AgentA, Wire("/a.txt")));
    ASSERT_EQ(check.Text("status"), u"1") << check.body;
    // get_url points under the service's download URL.
    EXPECT_TRUE(check.Text("get_url").startsWith(QString::fromStdString(service_.DownloadUrl() + "/")));
    const QJsonObject metadata = check.json.value("metadata").toObject();
    EXPECT_EQ(metadata.value("size").toString(), u"3");
    EXPECT_EQ(metadata.value("local_mtime").toString(), u"100");
    EXPECT_EQ(metadata.value("version").toString(), u"1");
    EXPECT_EQ(check.Text("size"), u"3");

    const Reply missing = Call("getFileCheck", QStringLiteral("agent_key=%1&my_base64_full_path_name=%2").arg(AgentA, Wire("/b.txt")));
    EXPECT_EQ(missing.Text("status"), u"0");
    EXPECT_EQ(missing.Text("msg"), u"file not found in metadata");
}

// ---- Journal positions -------------------------------------------------------------------

TEST_F(FakeServiceTest, JournalFromPositionComparesCommitTimesAsDecimals)
{
    State().SetClock(1000);
    State().SetCommitFractionDigits(2);
    const int fractions[] = {5, 50, 99, -1};  // -1: let the clock pick (carries into 1001)
    int n = 0;
    for (const int fraction : fractions) {
        // With two fraction digits, 5 gives "1000.05", 50 gives "1000.50" and 99 gives "1000.99";
        // the last commit is left to the clock.
        if (fraction >= 0)
            State().SetNextCommitFraction(fraction);
        ASSERT_EQ(Change(AgentA, "add", "folder", PathDesc(QStringLiteral("/f%1").arg(n++))).Text("status"), u"1");
    }
    std::vector<QString> times;
    for (const FakeJournalEntry& entry : State().Journal(UserId))
        times.push_back(entry.commitTime);
    EXPECT_EQ(times, (std::vector<QString>{"1000.05", "1000.50", "1000.99", "1001.00"}));

    struct Case {
        const char* position;
        int count;
        const char* first;
    };
    // A position is compared as a decimal and takes the entries at or after it: "1000.5" equals
    // "1000.50" and takes 3 entries, and "1001" takes "1001.00".
    const Case cases[] = {
        {"999.99", 4, "1000.05"},  // a shorter whole part sorts after as text
        {"1000.5", 3, "1000.50"},  // "1000.05" has the same digits after the point
        {"1000.06", 3, "1000.50"},
        {"1000.9", 2, "1000.99"},
        {"1001", 1, "1001.00"},
        {"1001.01", 0, nullptr},
    };
    for (const Case& c : cases) {
        const Reply all = Journal(c.position, "all");
        EXPECT_EQ(all.Text("commit_journal_count"), QString::number(c.count)) << c.position;
        const QJsonArray entries = all.json.value("commit_journal").toArray();
        ASSERT_EQ(entries.size(), c.count) << c.position;
        if (c.first) {
            EXPECT_EQ(entries[0].toObject().value("commit_time").toString(), QString::fromUtf8(c.first));
        }
        const Reply count = Journal(c.position, "count");
        EXPECT_EQ(count.Text("commit_journal_count"), QString::number(c.count)) << c.position;
        // A count request carries only the count.
        EXPECT_FALSE(count.json.contains("commit_journal"));
    }
}

// The journal hands on the committing agent's options exactly as sent: a
// move carries no size, and nothing is added that no agent sent.
TEST_F(FakeServiceTest, JournalEntriesEchoTheRequestOptionsAsSent)
{
    ASSERT_TRUE(State().SeedFile(UserId, "/a.txt", "abc", 100));
    const QJsonObject move{{"my_base64_orig_full_path_name", Wire("/a.txt")},
                           {"my_base64_dest_full_path_name", Wire("/b.txt")},
                           {"local_mtime", "100"}};
    // The file was seeded at version 1, so its move is answered with version 2, and its key
    // follows the new path.
    ASSERT_EQ(Change(AgentB, "move", "file", move).Text("status"), u"1");
    const QJsonObject add = FileDesc("/c.txt", 2, 120);
    ASSERT_EQ(Change(AgentB, "add", "file", add).Text("status"), u"1");

    const QJsonArray entries = Journal("", "all").json.value("commit_journal").toArray();
    ASSERT_EQ(entries.size(), 2);
    const QJsonObject entry = entries[0].toObject();
    EXPECT_EQ(entry.value("agent_key").toString(), AgentB);
    EXPECT_EQ(entry.value("obj_type").toString(), u"file");
    EXPECT_EQ(entry.value("action").toString(), u"move");
    const QJsonObject commitDesc = entry.value("commit_desc").toObject();
    EXPECT_EQ(commitDesc.value("status").toString(), u"1");
    EXPECT_EQ(commitDesc.value("version").toString(), u"2");
    EXPECT_EQ(commitDesc.value("my_base64_orig_full_path_name").toString(), Wire("/a.txt"));
    EXPECT_EQ(commitDesc.value("my_base64_dest_full_path_name").toString(), Wire("/b.txt"));
    // req_desc is the very object sent, with no size added for the move.
    EXPECT_EQ(entry.value("req_desc").toObject(), move);
    EXPECT_EQ(entries[1].toObject().value("req_desc").toObject(), add);
    EXPECT_EQ(State().FindItem(UserId, "/b.txt")->key, Md5Hex(UserSn + "_/b.txt"));

    // A change committed for a test as another agent would is described by
    // that agent's pairs and no other.
    FakeChange moveBack;
    moveBack.action = FakeAction::Move;
    moveBack.origPath = QStringLiteral("/b.txt");
    moveBack.destPath = QStringLiteral("/a.txt");
    moveBack.localMtime = 130;
    // Committed straight into the state as agent A, not over HTTP; the echo must still hold only
    // the move's three pairs.
    ASSERT_TRUE(State().CommitChange(UserId, AgentA, moveBack).message.isEmpty());
    const QJsonObject echoed =
        Journal("", "all").json.value("commit_journal").toArray()[2].toObject().value("req_desc").toObject();
    EXPECT_EQ(echoed, (QJsonObject{{"my_base64_orig_full_path_name", Wire("/b.txt")},
                                   {"my_base64_dest_full_path_name", Wire("/a.txt")},
                                   {"local_mtime", "130"}}));
}

// An add (no base version) over a file the service holds: the contract
// leaves open whether the service keeps its file, so the fake offers both.
TEST_F(FakeServiceTest, AnAddOverALiveFileGivesEitherAnswer)
{
    struct Case {
        FakeAddOverExisting answer;
        int size;  // of the add; 3 and mtime 100 are the service file's own
        const char* live;
        const char* copy;  // nullptr: none made
    };
    // Each row seeds a 3-byte file with mtime 100. Under ConflictCopy, a 5-byte add keeps the
    // service's content and puts the new one in a copy. A 3-byte add with the same mtime is taken
    // as the same file and replaces the content without a copy. Under Overwrite, the add replaces
    // the content.
    const Case cases[] = {
        {FakeAddOverExisting::ConflictCopy, 5, "abc", "fresh"},
        {FakeAddOverExisting::ConflictCopy, 3, "new", nullptr},  // the same file registered twice
        {FakeAddOverExisting::Overwrite, 5, "fresh", nullptr},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A new path each round, so earlier rounds' files and copies do not interfere.
        const QString path = QStringLiteral("/f%1.txt").arg(++round);
        ASSERT_TRUE(State().SeedFile(UserId, path, "abc", 100));
        State().SetAddOverExisting(c.answer);
        const QByteArray content = c.size == 3 ? QByteArray("new") : QByteArray("fresh");
        FakeChange add;
        add.path = path;
        add.localMtime = 100;
        add.size = c.size;
        const FakeCommitResult result = State().CommitChange(UserId, AgentA, add, content);
        ASSERT_TRUE(result.message.isEmpty()) << qPrintable(result.message);
        EXPECT_EQ(State().LiveFile(UserId, path)->content.Bytes(), QByteArray(c.live)) << round;
        EXPECT_EQ(result.conflict, c.copy != nullptr) << round;
        if (c.copy)
            EXPECT_EQ(State().LiveFile(UserId, result.conflictPath)->content.Bytes(), QByteArray(c.copy)) << round;
    }
}

TEST(FakeServiceDecimal, ComparesAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Values compare as numbers: "1000.9" is above "1000.10", and "01.50" equals "1.5".
    const Case cases[] = {
        {"1000.05", "1000.5", -1}, {"1000.9", "1000.10", 1}, {"999.9", "1000.0", -1},
        {"01.50", "1.5", 0},       {"1000", "1000.0", 0},    {"1000.001", "1000", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareDecimalText(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // A trailing point and an exponent are not taken as decimal texts; the check expects a false
    // result for both.
    EXPECT_FALSE(CompareDecimalText("1000.", "1"));
    EXPECT_FALSE(CompareDecimalText("1e3", "1"));
}

// ---- Faults -------------------------------------------------------------------------------

TEST_F(FakeServiceTest, FaultsShapeTheNextReplyOnly)
{
    struct Case {
        const char* what;
        Fault fault;
        int http;         // 0: no HTTP answer
        bool applied;     // whether the registration took effect
        const char* body; // a text the reply holds
    };
    // A fault shapes one reply only. applied tells whether the service still carried out the
    // registration, as it does when only the connection is dropped or a warning line is added.
    const Case cases[] = {
        {"HTTP 500", Fault::Http500(), 500, false, nullptr},
        {"drop before reply", Fault::DropBeforeReply(), 0, true, nullptr},
        {"drop after 10 bytes", Fault::DropAfterBytes(10), 0, true, nullptr},
        {"warning line", Fault::WarningLine(), 200, true, "<br />"},
        {"not JSON", Fault::NonJson(), 200, false, "<html>"},
        {"message", Fault::Message("Quota Error"), 200, false, "\"msg\":\"Quota Error\""},
    };
    for (const Case& c : cases) {
        // Counting keys before and after the call shows whether the faulted call registered one.
        const std::size_t keysBefore = State().SyncKeys(UserId).size();
        service_.Faults().SetNext("setSyncJournal", c.fault);
        const Reply faulted = SetSyncJournal(AgentA, "add", "folder", PathDesc("/x"));
        EXPECT_EQ(faulted.http, c.http) << c.what;
        if (c.body) {
            EXPECT_NE(faulted.body.find(c.body), std::string::npos) << c.what << ": " << faulted.body;
        }
        EXPECT_EQ(State().SyncKeys(UserId).size() - keysBefore, c.applied ? 1u : 0u) << c.what;

        // The next call is back to normal, so the fault was used up.
        const Reply next = SetSyncJournal(AgentA, "add", "folder", PathDesc("/x"));
        EXPECT_EQ(next.Text("status"), u"1") << c.what << ": " << next.body;
    }
}

// A fault's action runs as its call is taken, before the service carries
// the call out: the listing that took it already shows the file seeded
// there; with a fault of another kind the reply is shaped as well.
TEST_F(FakeServiceTest, AFaultsActionLandsBeforeItsCallIsCarriedOut)
{
    int runs = 0;
    // The action seeds the file as getMetadata is taken, so the same listing already shows it.
    service_.Faults().SetNext("getMetadata", Fault::Interpose([&] {
                                  ++runs;
                                  EXPECT_TRUE(State().SeedFile(UserId, QStringLiteral("/landed.txt"), "abc", 100));
                              }));
    const Reply listed = Metadata("file", "/landed.txt", 0);
    EXPECT_EQ(listed.http, 200);
    EXPECT_EQ(listed.json.value("metadata").toObject().value("file").toArray().size(), 1) << listed.body;

    // An HTTP 500 fault that also carries an action: the action runs and the reply is still 500.
    // The following call is untouched, so runs ends at 2.
    Fault failed = Fault::Http500();
    failed.action = [&] { ++runs; };
    service_.Faults().SetNext("getMetadata", failed);
    EXPECT_EQ(Metadata("file", "/landed.txt", 0).http, 500);
    EXPECT_EQ(Metadata("file", "/landed.txt", 0).http, 200);
    EXPECT_EQ(runs, 2);
}

TEST_F(FakeServiceTest, LastingFaultHitsEveryCallUntilCleared)
{
    // A lasting fault on every method until ClearAll.
    service_.Faults().SetAlways(FakeFaults::AnyMethod, Fault::Http500());
    EXPECT_EQ(Journal("", "count").http, 500);
    EXPECT_EQ(Metadata("folder", "/", 1).http, 500);
    service_.Faults().ClearAll();
    EXPECT_EQ(Journal("", "count").http, 200);
}

TEST_F(FakeServiceTest, UnknownTargetIsNotFoundAndLogged)
{
    // An unknown method and a known one without its query both get 404, and both are logged in
    // order.
    EXPECT_EQ(PostRaw("/v1/noSuchMethod?u=1&t=2", "").http, 404);
    EXPECT_EQ(PostRaw("/v1/getMetadata", "").http, 404);  // query missing
    EXPECT_EQ(service_.UnknownTargets(), (std::vector<std::string>{"/v1/noSuchMethod?u=1&t=2", "/v1/getMetadata"}));
}

// ---- Signed API ---------------------------------------------------------------------------

TEST_F(FakeServiceTest, GetQuotaChecksTheSignature)
{
    const FakeServiceOptions options;
    const QString method = SignedApi::QuotaMethod;
    // 3 MiB used out of 100 MiB; the quota reply gives both in whole megabytes, "3" and "100".
    ASSERT_TRUE(State().SeedFile(UserId, "/big.bin", QByteArray(3 * 1048576, 'x')));
    State().SetQuotaTotal(UserId, std::int64_t(100) * 1048576);
    const auto quota = [&](const QString& sig, const QString& apiKey, const QString& auth) {
        const std::string target = "/api.php?api_sig=" + sig.toStdString() + "&api_key=" + apiKey.toStdString() +
                                   "&auth=" + auth.toStdString() + "&method=" + method.toStdString();
        return PostRaw(target, "");
    };
    const QString secret = options.apiSecret;
    const QString key = options.apiKey;

    // The signature is the lower-case hex MD5 of secret, api key, member token and method, joined
    // in that order.
    const Reply ok = quota(Md5Hex(secret + key + MemberToken + method), key, MemberToken);
    ASSERT_EQ(ok.Text("ok"), u"true") << ok.body;
    const QJsonObject rsp = ok.json.value("rsp").toObject();
    EXPECT_EQ(rsp.value("total").toString(), u"100");
    EXPECT_EQ(rsp.value("used").toString(), u"3");
    EXPECT_FALSE(rsp.value("max_fs").toString().isEmpty());

    struct Case {
        const char* what;
        QString sig;
        QString apiKey;
        QString auth;
        const char* code;
    };
    // Each case breaks one part and expects its own code as the first element of msg.
    const Case cases[] = {
        {"parts swapped", Md5Hex(key + secret + MemberToken + method), key, MemberToken, "1001010002"},
        {"upper-case hex", Md5Hex(secret + key + MemberToken + method).toUpper(), key, MemberToken, "1001010002"},
        {"other api key", Md5Hex(secret + "k" + MemberToken + method), "k", MemberToken, "1001010001"},
        {"unknown token", Md5Hex(secret + key + "t" + method), key, "t", "1001010003"},
    };
    for (const Case& c : cases) {
        const Reply refused = quota(c.sig, c.apiKey, c.auth);
        EXPECT_EQ(refused.Text("ok"), u"false") << c.what;
        const QJsonArray msg = refused.json.value("msg").toArray();
        ASSERT_EQ(msg.size(), 2) << c.what;
        EXPECT_EQ(msg[0].toString(), QString::fromUtf8(c.code)) << c.what;
    }

    // The token expired at 1999 and the clock says 2000.
    State().SetClock(2000);
    State().SetMemberToken(UserId, MemberToken, 1999);
    const Reply expired = quota(Md5Hex(secret + key + MemberToken + method), key, MemberToken);
    EXPECT_EQ(expired.json.value("msg").toArray().at(0).toString(), u"1001010004");
}

// ---- Life cycle -------------------------------------------------------------------------------

TEST(FakeServiceLifecycle, StopIsPromptWhileAReplyIsHeldAndAConnectionIdles)
{
    auto service = std::make_unique<FakeService>();
    // Every call is held for 60 s, far longer than the stop is allowed to take.
    service->Faults().SetAlways(FakeFaults::AnyMethod, Fault::Timeout(60s));

    httplib::Client idle(service->BaseUrl());
    idle.set_keep_alive(true);
    EXPECT_EQ(idle.Get("/nothing")->status, 404);  // the connection stays open

    const std::string base = service->BaseUrl();
    auto held = std::async(std::launch::async, [base] {
        httplib::Client client(base);
        client.set_read_timeout(30, 0);
        return static_cast<bool>(client.Post(MethodRouter::PathFor("getSyncJournal", "1", 1).c_str(), "",
                                             "application/x-www-form-urlencoded"));
    });
    // Waits until the service has taken the call, so the reset below finds a reply being held.
    ASSERT_TRUE(WaitUntil([&] { return service->CallCount("getSyncJournal") == 1; }));

    const auto start = std::chrono::steady_clock::now();
    // Destroying the service must finish within 1.5 s despite the held reply and the idle
    // connection.
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(held.get());  // the held request ends without a reply
}

}  // namespace
