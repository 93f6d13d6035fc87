/*
 * Tests loading the converter component in four ways: splitting a ProgID into library and class
 * names, listing a library's coclasses from its type library, creating an object straight from a
 * library file in a folder, and creating the registered class through the registry. Each fixture
 * library under ACTIVATION_FIXTURE_DIR leads to one outcome. The tests check the resulting object,
 * the error text, and whether the library stayed mapped, probed with dlopen and RTLD_NOLOAD.
 * Registry tests point the registry at a temporary file per test and reset it afterwards, so no
 * test sees another's registrations.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "client/activation.h"
#include "platform/testing/temp_dir.h"
#include "registry/class_registry.h"
#include "registry/registry.h"

namespace tolvrek {
namespace {

// The fixture folder as a narrow OS path for dlopen; kFolder below is the same folder as a String
// for the code under test.
const std::string kFixtures = ACTIVATION_FIXTURE_DIR;
const String kFolder = FromOsPath(kFixtures);

// The library name is the text before the first dot plus ".dll", and the class is the text after
// that dot. With no dot, both outputs come out empty. For example, "Zentrova.ZentrovaX.1" gives
// "Zentrova.dll" and "ZentrovaX.1", and ".X" gives ".dll" and "X".
TEST(SplitProgID, SplitsAtTheFirstDot) {
    struct Case {
        const char16_t* prog_id;
        const char16_t* dll;
        const char16_t* cls;
    };
    const Case cases[] = {
        {u"Zentrova.ZentrovaX", u"Zentrova.dll", u"ZentrovaX"},
        {u"Zentrova.ZentrovaX.1", u"Zentrova.dll", u"ZentrovaX.1"},
        {u"ZentrovaX", u"", u""},
        {u"", u"", u""},
        {u".X", u".dll", u"X"},
        {u"Lib.", u"Lib.dll", u""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "old", so every case also proves the function overwrites them
        // rather than leaving earlier values.
        String dll = u"old", cls = u"old";
        SplitProgID(c.prog_id, dll, cls);
        // The ProgID is streamed into the message so a failing case names itself.
        EXPECT_EQ(dll, c.dll) << Utf16ToUtf8(c.prog_id);
        EXPECT_EQ(cls, c.cls) << Utf16ToUtf8(c.prog_id);
    }
}

// Coclasses come out in type-library order. FindCoClass compares names case-insensitively, so
// "zentrovax" finds "ZENTROVAX", but a mere prefix such as "Zentrova" finds nothing.
TEST(ListCoClasses, ListsCoclassesInOrder) {
    CoClassList list;
    ASSERT_TRUE(ListCoClasses(kFolder + u"/Good.dll", list));
    ASSERT_EQ(list.size(), 3u);  // the dispatch interface is not a coclass
    EXPECT_EQ(list[0].name, u"Other");
    EXPECT_EQ(list[1].name, u"ZENTROVAX");
    EXPECT_EQ(list[1].clsid, CLSID_ZentrovaX);
    EXPECT_EQ(list[2].name, u"ZentrovaX.Pro");
    ASSERT_NE(FindCoClass(list, u"zentrovax"), nullptr);
    EXPECT_EQ(FindCoClass(list, u"zentrovax")->clsid, CLSID_ZentrovaX);
    EXPECT_EQ(FindCoClass(list, u"Zentrova"), nullptr);

    // A library without a type library and a file that does not exist both return false and leave
    // the list empty.
    CoClassList none;
    EXPECT_FALSE(ListCoClasses(kFolder + u"/NoTypeLib.dll", none));
    EXPECT_FALSE(ListCoClasses(kFolder + u"/Missing.dll", none));
    EXPECT_TRUE(none.empty());
}

// The class an object was created for (the fixture reports it as its info text).
String ClassOf(const ComPtr<IUnknown>& obj) {
    // ComCast throws EIntfCastError when the object lacks IZentrovaX, and OleCheck turns a failing
    // HRESULT into an exception, so either problem fails the calling test.
    ComPtr<IZentrovaX> converter = ComCast<IZentrovaX>(obj);
    Bstr text;
    OleCheck(converter->InfoText(text.out()));
    return text.str();
}

bool IsLoaded(const std::string& file) {
    // RTLD_NOLOAD returns a handle only for a library that is already mapped and loads nothing.
    // The dlclose undoes the reference the successful dlopen added, so probing leaves the load
    // state unchanged.
    void* handle = dlopen((kFixtures + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

int LiveObjects() {
    // Returns 0 when Good.dll is not mapped, and -1 when its exported FixtureLiveObjects counter
    // is not found.
    void* handle = dlopen((kFixtures + "/Good.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return 0;
    auto live = reinterpret_cast<int (*)()>(dlsym(handle, "FixtureLiveObjects"));
    const int n = live ? live() : -1;
    dlclose(handle);
    return n;
}

TEST(CreateComObjectFromDll, CreatesTheNamedClassAndReleasesTheFactory) {
    ComPtr<IUnknown> obj;
    String error = u"old";
    CreateComObjectFromDll(kFolder, u"Zentrova.ZentrovaX", u"Good.dll", obj, error);
    ASSERT_TRUE(obj);
    EXPECT_EQ(error, u"");
    EXPECT_EQ(ClassOf(obj), GuidToString(CLSID_ZentrovaX));
    // A count of 1 means the class factory used for creation was released and only the object
    // itself is alive.
    EXPECT_EQ(LiveObjects(), 1);  // only the object: the factory went
    obj.Reset();
    EXPECT_EQ(LiveObjects(), 0);
    // The library stays loaded after its last object.
    EXPECT_TRUE(IsLoaded("Good.dll"));

    // Two dots: the class part keeps the second dot.
    CreateComObjectFromDll(kFolder, u"Zentrova.ZentrovaX.Pro", u"Good.dll", obj);
    ASSERT_TRUE(obj);
    EXPECT_EQ(ClassOf(obj), u"{5D2E8C71-0A4B-4F1C-9E33-126B7A80C402}");
    // Another coclass of the same library, first in its list.
    CreateComObjectFromDll(kFolder + u"/", u"X.OTHER", u"Good.dll", obj);
    ASSERT_TRUE(obj);
    EXPECT_EQ(ClassOf(obj), u"{5D2E8C71-0A4B-4F1C-9E33-126B7A80C401}");
}

TEST(CreateComObjectFromDll, DerivesTheLibraryFromTheProgID) {
    testing::TempDir dir;
    std::filesystem::copy_file(kFixtures + "/Good.dll", dir.file("Zentrova.dll"));
    ComPtr<IUnknown> obj;
    // The empty library name makes the call derive it from the ProgID: kZentrovaProgID gives
    // "Zentrova.dll", which here is a copy of Good.dll in a fresh folder.
    CreateComObjectFromDll(dir.upath(), kZentrovaProgID, u"", obj);
    ASSERT_TRUE(obj);
    EXPECT_EQ(ClassOf(obj), GuidToString(CLSID_ZentrovaX));

    // No dot: no library name, so the folder itself is read and nothing results.
    String error = u"old";
    CreateComObjectFromDll(dir.upath(), u"ZentrovaX", u"", obj, error);
    EXPECT_FALSE(obj);
    // An absent object with an empty error text means "not found", as opposed to a failure the
    // loader reported.
    EXPECT_EQ(error, u"");
    // With an explicit library the class part is still empty: no such coclass.
    CreateComObjectFromDll(dir.upath(), u"ZentrovaX", u"Zentrova.dll", obj, error);
    EXPECT_FALSE(obj);
    EXPECT_EQ(error, u"");
}

TEST(CreateComObjectFromDll, EveryFailureEndsWithoutAnObject) {
    struct Case {
        const char* dll;
        const char16_t* error;
        bool loaded;  // whether the library was loaded on the way
    };
    // Only a loader failure fills the error text (the X86 case, with dlopen's message). The loaded
    // flag separates failures found while reading the type library, before any dlopen, from those
    // found after loading: no entry point, no class, or a factory that refuses. The later failures
    // leave the library mapped.
    const Case cases[] = {
        {"Missing.dll", u"", false},    {"NoTypeLib.dll", u"", false},
        {"OtherNames.dll", u"", false}, {"X86.dll", u"wrong ELF class: ELFCLASS32", false},
        {"NoEntry.dll", u"", true},     {"NoClass.dll", u"", true},
        {"Refuses.dll", u"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dll);
        ComPtr<IUnknown> obj;
        String error = u"old";
        CreateComObjectFromDll(kFolder, kZentrovaProgID, FromOsPath(c.dll), obj, error);
        EXPECT_FALSE(obj);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(IsLoaded(c.dll), c.loaded);
    }
}

// Creation succeeds here; the failure appears only when the object is cast to IZentrovaX.
TEST(CreateComObjectFromDll, AnObjectWithoutTheInterfaceFailsTheCast) {
    ComPtr<IUnknown> obj;
    CreateComObjectFromDll(kFolder, kZentrovaProgID, u"NoInterface.dll", obj);
    ASSERT_TRUE(obj);
    try {
        ComCast<IZentrovaX>(obj);
        FAIL() << "no error";
    } catch (const EIntfCastError& e) {
        EXPECT_EQ(e.message(), u"Interface not supported");
    }
}

// The constructor body runs after dir_ exists, and the destructor body runs before dir_ is
// removed. The registry file therefore lives exactly as long as the test, and the empty path
// restores the default afterwards.
class RegisteredClass : public ::testing::Test {
  protected:
    RegisteredClass() { SetRegistryFileForTesting(dir_.ufile("registry.xml")); }
    ~RegisteredClass() override { SetRegistryFileForTesting(u""); }
    testing::TempDir dir_;
};

// Returns "<no error>" when creation succeeds, so an unexpected success shows up as a readable
// mismatch rather than a crash.
String CreateError() {
    try {
        CoZentrovaX::Create();
    } catch (const Exception& e) {
        return e.message();
    }
    return u"<no error>";
}

TEST_F(RegisteredClass, RegisteredClassIsCreated) {
    // Registering Good.dll as the in-process server for the class is what lets CoZentrovaX::Create
    // find it.
    ASSERT_EQ(RegisterInprocServer(CLSID_ZentrovaX, u"ZentrovaX", kFolder + u"/Good.dll",
                                   kZentrovaProgID),
              S_OK);
    ComPtr<IZentrovaX> converter = CoZentrovaX::Create();
    ASSERT_TRUE(converter);
    Bstr text;
    ASSERT_EQ(converter->ErrorText(text.out()), S_OK);
    EXPECT_EQ(text.str(), u"");
}

TEST_F(RegisteredClass, FailuresCarryTheClassID) {
    // Every creation failure ends with ", ClassID: " and the class ID. Each later
    // RegisterInprocServer call replaces the registration for the same CLSID with another fixture.
    const String id = u", ClassID: {1EA8EE18-48CB-49B6-9525-CF08BD600175}";
    EXPECT_EQ(CreateError(), u"Class not registered" + id);

    RegisterInprocServer(CLSID_ZentrovaX, u"ZentrovaX", kFolder + u"/X86.dll", kZentrovaProgID);
    // The "%1" placeholder stays unfilled in the expected message.
    EXPECT_EQ(CreateError(), u"%1 is not a valid Win32 application." + id);

    RegisterInprocServer(CLSID_ZentrovaX, u"ZentrovaX", kFolder + u"/Refuses.dll", kZentrovaProgID);
    EXPECT_EQ(CreateError(),
              u"Not enough memory resources are available to complete this "
              u"operation." +
                  id);

    RegisterInprocServer(CLSID_ZentrovaX, u"ZentrovaX", kFolder + u"/NoInterface.dll",
                         kZentrovaProgID);
    // This message has no class ID because the object is created and only the cast fails.
    EXPECT_EQ(CreateError(), u"Interface not supported");
}

TEST(CoZentrovaX, NoRemoteActivation) {
    // Both an empty machine name and a named one are refused with EOleError.
    for (const char16_t* machine : {u"", u"elsewhere"}) {
        try {
            CoZentrovaX::CreateRemote(machine);
            FAIL() << "no error";
        } catch (const EOleError& e) {
            EXPECT_EQ(e.message(), u"DCOM not installed");
        }
    }
}

}  // namespace
}  // namespace tolvrek
