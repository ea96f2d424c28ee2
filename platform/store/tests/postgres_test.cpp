// What only the PostgreSQL engine has: libpq's connection strings (the schema, the password kept
// out of messages), schemas that hold no store or another layout, and connections that break.
#include <gtest/gtest.h>

#include "core/common/text.h"
#include "platform/store/postgres_session.h"
#include "platform/store/store_errors.h"
#include "platform/store/tests/store_test_support.h"

namespace {

using namespace KivoStoreTest;
using Kind = KivoStore::OperationKind;
using KivoTestSupport::PostgresSchema;
using ZaphTest::ErrorCodeOf;
using ZaphTest::ErrorOf;

TEST(PostgresConnectionTest, SchemaAndShownNameComeFromTheString) {
    const struct {
        const char* connection;
        const char* shown;  // "" when refused with kBadConnectionString
        const char* schema;
    } cases[] = {
        {"postgresql://ann:s3cret@db.example/objects", "postgresql://ann:***@db.example/objects",
         "kivo"},
        {"postgres:///objects?host=/run/pg&password=s3cret&sslmode=require",
         "postgres:///objects?host=/run/pg&password=***&sslmode=require", "kivo"},
        {"postgresql:///o?options=-csearch_path%3Dother%2Cpublic",
         "postgresql:///o?options=-csearch_path%3Dother%2Cpublic", "other"},
        {"postgresql:///o?options=-c%20search_path%3D%22Mixed%22", "", "Mixed"},
        {"postgresql:///o?options=-csearch_path%3D%24user", "", ""},
        {"postgresql:///o?no_such_parameter=1", "", ""},
        {"postgresql://[::1/o", "", ""},
        {"postgresql://ann:pa/ss@db/o", "postgresql://ann:***@db/o", "kivo"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.connection);
        if (*one.schema == 0) {
            EXPECT_EQ(ErrorCodeOf([&] { (void)KivoStore::ParsePostgresTarget(one.connection); }),
                      KivoStore::kBadConnectionString);
            continue;
        }
        const KivoStore::PostgresTarget target = KivoStore::ParsePostgresTarget(one.connection);
        EXPECT_EQ(target.schema, one.schema);
        if (*one.shown != 0) {
            EXPECT_EQ(target.displayName, one.shown);
        }
    }
    // A server that cannot be reached: the message names the store, never its password.
    const Common::Error error = ErrorOf([] {
        KivoStore::Store::Open(u"postgresql://ann:s3cret@/o?host=/nonexistent&connect_timeout=2");
    });
    EXPECT_EQ(error.Code(), KivoStore::kStoreFailure);
    const std::string text = Common::ToUtf8(error.ToText());
    EXPECT_NE(text.find("ann:***@"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// Opening never makes a schema or a table; what a schema holds decides the error.
TEST(PostgresLayoutTest, SchemasThatHoldNoStoreOfThisLayoutAreRefused) {
    KIVO_NEED_POSTGRES();
    PostgresSchema schema;
    const std::u16string connection = Wide(schema.Connection());
    const auto openFailure = [&](bool readOnly = false) {
        KivoStore::OpenOptions options;
        options.readOnly = readOnly;
        return ErrorCodeOf([&] { KivoStore::Store::Open(connection, options); });
    };
    EXPECT_EQ(openFailure(), KivoStore::kStoreMissing);
    EXPECT_EQ(
        schema.Column("SELECT count(*) FROM pg_namespace WHERE nspname = '" + schema.Name() + "'"),
        Names{"0"});
    ASSERT_TRUE(schema.Execute("CREATE SCHEMA " + schema.Name()));
    EXPECT_EQ(openFailure(), KivoStore::kStoreMissing);
    ASSERT_TRUE(schema.Execute("CREATE TABLE other(x int)"));
    EXPECT_EQ(openFailure(), KivoStore::kNotAStore);
    ASSERT_TRUE(schema.Execute("DROP TABLE other"));

    // An administrator's empty schema takes the store.
    KivoStore::CreateStore(connection);
    EXPECT_EQ(ErrorCodeOf([&] { KivoStore::CreateStore(connection); }), KivoStore::kStoreExists);
    const struct {
        const char* version;
        uint32_t code;
    } layouts[] = {{"2", KivoStore::kStoreTooNew}, {"x", KivoStore::kNotAStore}, {"1", 0}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.version);
        ASSERT_TRUE(schema.Execute(std::string("UPDATE kivo_store SET value = '") + layout.version +
                                   "' WHERE name = 'layout_version'"));
        EXPECT_EQ(openFailure(), layout.code);
        EXPECT_EQ(openFailure(true), layout.code);
    }

    // Read-only: reports, and refuses to write.
    KivoStore::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto reader = KivoStore::Store::Open(connection, readOnly);
    EXPECT_TRUE(ReportNames(*reader, u"").empty());
    EXPECT_EQ(ErrorCodeOf([&] {
                  reader->Apply({{Kind::CreateObject, Disk(1, u"x")}});
              }),
              KivoStore::kStoreReadOnly);
}

// A connection that the server ends fails the call in flight and is made again for the next;
// one that it ends while idle is made again by the next call.
TEST(PostgresFaultTest, BrokenConnectionFailsTheCallInFlightOnly) {
    KIVO_NEED_POSTGRES();
    PostgresSchema schema;
    const std::u16string connection =
        Wide(schema.Connection() + "&application_name=" + schema.Name());
    KivoStore::CreateStore(connection);
    auto store = KivoStore::Store::Open(connection);
    store->Apply({{Kind::CreateObject, Disk(1, u"before")}});
    const auto endConnections = [&] {
        return schema.Column(
            "SELECT count(pg_terminate_backend(pid, 10000)) FROM "
            "pg_stat_activity WHERE application_name = '" +
            schema.Name() + "'");
    };

    ASSERT_EQ(endConnections(), Names{"1"});
    store->Apply({{Kind::CreateObject, Disk(3, u"after")}});

    // Broken inside a batch: the batch is lost whole, and the store goes on.
    std::unique_ptr<KivoStore::WriteBatch> batch = store->BeginBatch();
    batch->CreateObject(Disk(4, u"in flight"));
    ASSERT_EQ(endConnections(), Names{"1"});
    const Common::Error broken = ErrorOf([&] { batch->CreateObject(Disk(5, u"in flight")); });
    EXPECT_EQ(broken.Code(), KivoStore::kStoreFailure);
    EXPECT_NE(Common::ToUtf8(broken.Message()).find("broke"), std::string::npos)
        << Common::ToUtf8(broken.ToText());
    batch.reset();
    EXPECT_EQ(ReportNames(*store, u""), (Names{"before", "after"}));
    EXPECT_EQ(schema.Column("SELECT seq FROM changes ORDER BY seq"), (Names{"1", "2"}));
    // A reader idle in the store's pool too (the writer's broken connection is made again at
    // its next call).
    ASSERT_EQ(endConnections(), Names{"1"});
    EXPECT_EQ(ReportNames(*store, u""), (Names{"before", "after"}));

    // A write that the server refuses, sent ahead of its answer, fails its batch whole; the
    // session goes on.
    ASSERT_TRUE(schema.Execute("ALTER TABLE object_types ADD CHECK (type <> 'Refused')"));
    const Common::Error refused = ErrorOf([&] {
        store->Apply({{Kind::CreateObject, Disk(6, u"kept out")},
                      {Kind::CreateObject, GuidObject(Numbered(7), u"Refused", u"x")}});
    });
    EXPECT_EQ(refused.Code(), KivoStore::kStoreFailure);
    EXPECT_NE(Common::ToUtf8(refused.Message()).find("23514"), std::string::npos)
        << Common::ToUtf8(refused.ToText());
    store->Apply({{Kind::CreateObject, Disk(8, u"later")}});
    EXPECT_EQ(ReportNames(*store, u""), (Names{"before", "after", "later"}));
}

}  // namespace
