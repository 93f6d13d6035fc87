/*
 * Tests the registry layer and the class registration built on it: key normalization, XML-name
 * encoding, the choice of files from environment variables, user values over machine values,
 * writing and deleting keys, creation failures by cause, registration from fixture libraries and
 * the exit codes of tolvrek-regsvr. Tests either pin one file with SetRegistryFileForTesting or
 * TOLVREK_REGISTRY_FILE, or steer the XDG variables with ScopedEnv. Each pin is reset afterwards,
 * so later tests see the usual files.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "platform/testing/temp_dir.h"
#include "registry/class_registry.h"
#include "registry/registry.h"
#include "registry/registry_store.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// The folder named by COM_FIXTURE_DIR holds typelib32.dll, typelib64.dll and plain64.dll, used
// below.
const std::string kFixtures = COM_FIXTURE_DIR;
// Both class IDs are declared as classes by typelib64.dll's type library, as the registration test
// checks.
constexpr CLSID kAlpha = MakeGuid("{11111111-2222-3333-4455-66778899AABB}");
constexpr CLSID kZentrova = MakeGuid("{1EA8EE18-48CB-49B6-9525-CF08BD600175}");

// Long root names are shortened and roots matched without case. A root name that is not the first
// part ("Other\HKLM") stays as is, and a key of only backslashes normalizes to empty.
TEST(RegistryKey, NormalizesRootsAndDelimiters) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", u"HKLM\\SOFTWARE\\X"},
        {u"hkey_classes_root\\CLSID", u"HKCR\\CLSID"},
        {u"hklm\\a", u"HKLM\\a"},
        {u"\\HKCU\\\\a\\b\\", u"HKCU\\a\\b"},
        {u"Other\\HKLM", u"Other\\HKLM"},
        {u"", u""},
        {u"\\\\", u""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeRegistryKey(in), out);
}

// "a_b" keeps its underscore because no escape follows it, while the non-ASCII "é" and the
// XML-special "<", ">", "&" and quote are each escaped.
TEST(RegistryKey, EncodesPartsAsXmlNames) {
    using namespace registry_store;
    const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"InprocServer32", u"InprocServer32"},
        {u"Windows NT", u"Windows_x0020_NT"},
        {u"{1EA8EE18-48CB-49B6-9525-CF08BD600175}",
         u"_x007B_1EA8EE18-48CB-49B6-9525-CF08BD600175_x007D_"},
        {u"Zentrova.ZentrovaX", u"Zentrova.ZentrovaX"},
        {u"3D", u"_x0033_D"},
        {u"a_x0020_b", u"a_x005F_x0020_b"},
        {u"a_b", u"a_b"},
        {u"\u00e9t\u00e9", u"_x00E9_t_x00E9_"},
        {u"a<b>&\"", u"a_x003C_b_x003E__x0026__x0022_"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(EncodeName(in), out);
    // Each part is encoded on its own and the backslashes between parts are kept.
    EXPECT_EQ(EncodeKey(u"HKLM\\Windows NT\\x"), u"HKLM\\Windows_x0020_NT\\x");
    EXPECT_EQ(EncodeValueName(u""), u"Default");
    EXPECT_EQ(EncodeValueName(u"default"), u"_x0064_efault");
    EXPECT_EQ(EncodeValueName(u"ThreadingModel"), u"ThreadingModel");
}

// The pin variable is cleared so the XDG rules decide the files.
TEST(RegistryFiles, UserFileOverMachineFile) {
    ScopedEnv pinned("TOLVREK_REGISTRY_FILE", nullptr);
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        // Only the first folder of XDG_CONFIG_DIRS is used.
        ScopedEnv dirs("XDG_CONFIG_DIRS", "/sys-cfg:/other");
        EXPECT_EQ(RegistryFiles(), (std::vector<String>{u"/cfg/tolvrek/registry.xml",
                                                        u"/sys-cfg/tolvrek/registry.xml"}));
    }
    {
        // A relative XDG_CONFIG_HOME falls back to HOME/.config, and an unset XDG_CONFIG_DIRS to
        // /etc/xdg.
        ScopedEnv config("XDG_CONFIG_HOME", "relative");  // ignored, as XDG says
        ScopedEnv home("HOME", "/home/u");
        ScopedEnv dirs("XDG_CONFIG_DIRS", nullptr);
        EXPECT_EQ(RegistryFiles(), (std::vector<String>{u"/home/u/.config/tolvrek/registry.xml",
                                                        u"/etc/xdg/tolvrek/registry.xml"}));
    }
    // The variable replaces both files. SetRegistryFileForTesting wins over it, and an empty path
    // returns to the variable's file.
    ScopedEnv env_file("TOLVREK_REGISTRY_FILE", "/x/registry.xml");
    EXPECT_EQ(RegistryFiles(), std::vector<String>{u"/x/registry.xml"});
    SetRegistryFileForTesting(u"/y/registry.xml");
    EXPECT_EQ(RegistryFiles(), std::vector<String>{u"/y/registry.xml"});
    SetRegistryFileForTesting(u"");
    EXPECT_EQ(RegistryFiles(), std::vector<String>{u"/x/registry.xml"});
}

TEST(RegistryValues, UserValuesHideMachineValues) {
    TempDir dir;
    ScopedEnv pinned("TOLVREK_REGISTRY_FILE", nullptr);
    // Both XDG folders point into a temporary folder, so the user file starts absent and the
    // machine file is the hand-written one below.
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("user").c_str());
    ScopedEnv dirs("XDG_CONFIG_DIRS", dir.file("machine").c_str());
    std::filesystem::create_directories(dir.file("machine/tolvrek"));
    // A hand-written machine file.
    WriteFile(dir.file("machine/tolvrek/registry.xml"),
              "<?xml version=\"1.0\"?>\r\n"
              "<HKLM>\r\n"
              "  <SOFTWARE>\r\n"
              "    <Windows_x0020_NT GDIProcessHandleQuota=\"12000\" Other=\"m\"/>\r\n"
              "  </SOFTWARE>\r\n"
              "</HKLM>\r\n");
    // The long root and "Software" against the stored "SOFTWARE" still find the element.
    const String key = u"HKEY_LOCAL_MACHINE\\Software\\Windows NT";
    EXPECT_EQ(RegReadString(key, u"GDIProcessHandleQuota"), u"12000");
    EXPECT_EQ(RegReadString(key, u"Missing"), std::nullopt);
    // A missing key gives nothing even though a value of that name exists under another key.
    EXPECT_EQ(RegReadString(u"HKLM\\Software\\None", u"Other"), std::nullopt);

    // The write creates the user file. The key's other value, absent there, still comes from the
    // machine file.
    ASSERT_TRUE(RegWriteString(key, u"GDIProcessHandleQuota", u"500"));
    EXPECT_EQ(RegReadString(key, u"GDIProcessHandleQuota"), u"500");
    EXPECT_EQ(RegReadString(key, u"Other"), u"m");
    // Written to the user's file only.
    EXPECT_NE(ReadFile(dir.file("user/tolvrek/registry.xml")).find("Windows_x0020_NT"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("machine/tolvrek/registry.xml")).find("500"), std::string::npos);
}

TEST(RegistryValues, WritesReadsAndDeletesKeys) {
    TempDir dir;
    // The file's folders do not exist yet; the asserted first write shows they get created.
    SetRegistryFileForTesting(dir.ufile("deep/folder/registry.xml"));
    const String key = u"HKCR\\CLSID\\{1EA8EE18-48CB-49B6-9525-CF08BD600175}";
    ASSERT_TRUE(RegWriteString(key, kRegDefaultValue, u"ZentrovaX"));
    ASSERT_TRUE(
        RegWriteString(key + u"\\InprocServer32", kRegDefaultValue, u"/opt/z/Zentrova.dll"));
    // A value named "Default" is separate from the key's unnamed value.
    ASSERT_TRUE(RegWriteString(key + u"\\InprocServer32", u"Default", u"named"));
    EXPECT_EQ(RegReadString(key, kRegDefaultValue), u"ZentrovaX");
    // The key is found when written wholly in lower case.
    EXPECT_EQ(
        RegReadString(u"hkcr\\clsid\\{1ea8ee18-48cb-49b6-9525-cf08bd600175}\\inprocserver32", u""),
        u"/opt/z/Zentrova.dll");
    EXPECT_EQ(RegReadString(key + u"\\InprocServer32", u"Default"), u"named");

    // Deleting a subkey leaves the parent's values. Deleting a missing key succeeds, and writing
    // under an empty key fails.
    EXPECT_TRUE(RegDeleteKey(key + u"\\InprocServer32"));
    EXPECT_EQ(RegReadString(key + u"\\InprocServer32", u""), std::nullopt);
    EXPECT_EQ(RegReadString(key, u""), u"ZentrovaX");
    EXPECT_TRUE(RegDeleteKey(u"HKCR\\NotThere"));
    EXPECT_FALSE(RegWriteString(u"", u"x", u"y"));

    // A registry file that cannot be written: its folder is a file.
    WriteFile(dir.file("plainfile"), "x");
    // The registry file's parent is a regular file: the write fails and the read reports a missing
    // value without raising.
    SetRegistryFileForTesting(dir.ufile("plainfile/registry.xml"));
    EXPECT_FALSE(RegWriteString(u"HKLM\\a", u"b", u"c"));
    EXPECT_EQ(RegReadString(u"HKLM\\a", u"b"), std::nullopt);
    SetRegistryFileForTesting(u"");
}

// Each test gets a fresh temporary registry file, and the pin is cleared when the test ends.
class ClassRegistry : public ::testing::Test {
  protected:
    ClassRegistry() { SetRegistryFileForTesting(dir_.ufile("registry.xml")); }
    ~ClassRegistry() override { SetRegistryFileForTesting(u""); }
    TempDir dir_;
};

// The created pointer must be set exactly when the result is a success.
HRESULT Create(const CLSID& clsid, DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
               IUnknown* outer = nullptr, const IID& iid = IID_IUnknown) {
    ComPtr<IUnknown> obj;
    const HRESULT hr = CoCreateInstance(clsid, outer, context, iid, obj.PutVoid());
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(obj));
    return hr;
}

// Re-registering the same class replaces its InprocServer32 path, which walks the class through
// each cause: unregistered, missing file, wrong ELF class, then a 64-bit library whose creation
// fails.
TEST_F(ClassRegistry, CreationFailuresByCause) {
    EXPECT_EQ(Create(kZentrova), REGDB_E_CLASSNOTREG);

    RegisterInprocServer(kZentrova, u"ZentrovaX", dir_.ufile("gone.dll"), u"");
    EXPECT_EQ(Create(kZentrova), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // Only an in-process server is registered, so asking for a local server alone finds none.
    EXPECT_EQ(Create(kZentrova, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);

    RegisterInprocServer(kZentrova, u"ZentrovaX", FromOsPath(kFixtures + "/typelib32.dll"), u"");
    EXPECT_EQ(Create(kZentrova), HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(ModuleErrorText(), u"wrong ELF class: ELFCLASS32");

    RegisterInprocServer(kZentrova, u"ZentrovaX", FromOsPath(kFixtures + "/typelib64.dll"), u"");
    EXPECT_EQ(Create(kZentrova), CO_E_ERRORINDLL);

    // Any non-null outer pointer asks for aggregation, which is refused.
    ComPtr<IUnknown> outer;
    EXPECT_EQ(
        Create(kZentrova, CLSCTX_INPROC_SERVER, reinterpret_cast<IUnknown*>(&outer), IID_IDispatch),
        CLASS_E_NOAGGREGATION);

    // A LocalServer32 entry alone: the local-server creation fails to run it, and an
    // in-process-only request finds no server.
    ASSERT_TRUE(RegWriteString(u"HKCR\\CLSID\\" + GuidToString(kAlpha) + u"\\LocalServer32", u"",
                               u"/usr/bin/server"));
    EXPECT_EQ(Create(kAlpha), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(Create(kAlpha, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
}

// Registration writes an InprocServer32 entry for each class and the ProgID mapping; unregistering
// removes both.
TEST_F(ClassRegistry, RegistersEveryCoclassOfALibrary) {
    const String library = FromOsPath(kFixtures + "/typelib64.dll");
    ASSERT_EQ(RegisterTypeLibServers(library, false), S_OK);
    for (const CLSID& clsid : {kAlpha, kZentrova})
        EXPECT_EQ(RegReadString(u"HKCR\\CLSID\\" + GuidToString(clsid) + u"\\InprocServer32", u""),
                  library);
    // The dispatch interface of the library is no class.
    EXPECT_EQ(RegReadString(u"HKCR\\CLSID\\{BAA74924-C273-45DF-8A0E-D02A6C8BA0B9}", u""),
              std::nullopt);
    CLSID found;
    ASSERT_EQ(CLSIDFromProgID(u"Fixture.ZentrovaX", &found), S_OK);
    EXPECT_EQ(found, kZentrova);
    EXPECT_EQ(CLSIDFromProgID(u"Fixture.Nothing", &found), CO_E_CLASSSTRING);

    ASSERT_EQ(RegisterTypeLibServers(library, true), S_OK);
    EXPECT_EQ(Create(kZentrova), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID(u"Fixture.ZentrovaX", &found), CO_E_CLASSSTRING);

    // A missing file and a library without a type library fail alike.
    EXPECT_EQ(RegisterTypeLibServers(dir_.ufile("none.dll"), false), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(RegisterTypeLibServers(FromOsPath(kFixtures + "/plain64.dll"), false),
              TYPE_E_CANTLOADLIBRARY);
}

// Runs the command through the shell with its output discarded. Returns the exit code, or -1 when
// the process did not exit normally.
int RunRegsvr(const std::string& args) {
    const int status =
        std::system((std::string(REGSVR_PROGRAM) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The library is given by a relative name from its own folder; the stored path must still be
// absolute.
TEST(RegsvrCommand, RegistersWithAbsolutePathsAndUnregisters) {
    TempDir dir;
    ScopedEnv file("TOLVREK_REGISTRY_FILE", dir.file("registry.xml").c_str());
    std::filesystem::copy_file(kFixtures + "/typelib64.dll", dir.file("Lib.dll"));
    const auto old = std::filesystem::current_path();
    // The working folder is changed only around the run and restored before the checks.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(RunRegsvr("Lib.dll"), 0);
    std::filesystem::current_path(old);
    EXPECT_EQ(RegReadString(u"HKCR\\CLSID\\" + GuidToString(kZentrova) + u"\\InprocServer32", u""),
              FromOsPath(dir.file("Lib.dll")));
    EXPECT_EQ(RunRegsvr("/u " + dir.file("Lib.dll")), 0);
    EXPECT_EQ(RegReadString(u"HKCR\\CLSID\\" + GuidToString(kZentrova) + u"\\InprocServer32", u""),
              std::nullopt);
    // Usage errors give 2 (no library, two libraries); a library that fails to register gives 1.
    EXPECT_EQ(RunRegsvr(""), 2);
    EXPECT_EQ(RunRegsvr("a b"), 2);
    EXPECT_EQ(RunRegsvr(dir.file("missing.dll")), 1);
}

}  // namespace
}  // namespace tolvrek
