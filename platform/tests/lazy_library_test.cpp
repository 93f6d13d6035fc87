// Libraries opened on first use: a table fills from the library, and a library that is
// missing, or lacks a function, leaves it unloaded with a reason naming both.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/sys/lazy_library.h"

namespace tolvrek {
namespace {

#define ZLIB_TEST_FUNCTIONS(X) X(zlibVersion) X(crc32)

struct ZlibApi : LazyApi {
    ZLIB_TEST_FUNCTIONS(TOLVREK_LAZY_SLOT)
};

ZlibApi OpenZlib(const char* name) {
    return OpenLazyApi<ZlibApi>(name, [](ZlibApi& api, LazyLibraryLoader& loader) {
        ZLIB_TEST_FUNCTIONS(TOLVREK_LAZY_BIND)
    });
}

TEST(LazyLibrary, TheTableCallsTheLibrarysFunctions) {
    const ZlibApi api = OpenZlib("libz.so.1");
    ASSERT_TRUE(api.loaded) << api.error;
    EXPECT_TRUE(api.error.empty());
    EXPECT_EQ(std::string(api.zlibVersion()), std::string(::zlibVersion()));
    const unsigned char text[] = "123456789";
    EXPECT_EQ(api.crc32(0, text, 9), 0xCBF43926u);  // the check value of CRC-32
    EXPECT_NO_THROW(RequireLazyApi(api));
}

TEST(LazyLibrary, AMissingLibraryIsNamedWithTheLoadersReason) {
    const ZlibApi api = OpenZlib("libtolvrek-absent.so.7");
    EXPECT_FALSE(api.loaded);
    EXPECT_EQ(api.zlibVersion, nullptr);
    EXPECT_NE(api.error.find("libtolvrek-absent.so.7 cannot be loaded: "), std::string::npos)
        << api.error;
    EXPECT_NE(api.error.find("No such file"), std::string::npos) << api.error;
    try {
        RequireLazyApi(api);
        ADD_FAILURE() << "no exception";
    } catch (const ELibraryUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), api.error);
    }
}

TEST(LazyLibrary, ALibraryLackingAFunctionIsNotUsed) {
    LazyLibraryLoader loader("libz.so.1");
    EXPECT_TRUE(loader.ok());
    EXPECT_NE(loader.Find("zlibVersion"), nullptr);
    EXPECT_EQ(loader.Find("tolvrek_absent_function"), nullptr);
    EXPECT_FALSE(loader.ok());
    EXPECT_EQ(loader.error(), "libz.so.1 cannot be used: it lacks tolvrek_absent_function");
    // The first missing function is the one named.
    loader.Find("another_absent_function");
    EXPECT_NE(loader.error().find("tolvrek_absent_function"), std::string::npos);
}

}  // namespace
}  // namespace tolvrek
