/*
 * Tests the COM layer: GUID parsing, formatting and ordering, result-code texts, BSTR layout and
 * the Bstr holder, reference counting and QueryInterface through ComPtr and ComObject, ComCast,
 * and the per-thread error slot read by OleCheck. The error-info tests rely on the slot being per
 * thread and emptied by every read, so their steps must stay in order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/com/com.h"

namespace tolvrek {
namespace {

// MakeGuid is consteval, so a malformed literal here breaks the build rather than a test.
constexpr GUID kZentrova = MakeGuid("{1EA8EE18-48CB-49B6-9525-CF08BD600175}");

TEST(Guid, ParsesAndFormatsBracedForm) {
    EXPECT_EQ(kZentrova.Data1, 0x1EA8EE18u);
    EXPECT_EQ(kZentrova.Data2, 0x48CB);
    EXPECT_EQ(kZentrova.Data3, 0x49B6);
    // Data4 holds the last two groups byte by byte in text order: 95 25, then CF 08 BD 60 01 75.
    const std::uint8_t tail[8] = {0x95, 0x25, 0xCF, 0x08, 0xBD, 0x60, 0x01, 0x75};
    EXPECT_TRUE(std::equal(tail, tail + 8, kZentrova.Data4));
    EXPECT_EQ(GuidToString(kZentrova), u"{1EA8EE18-48CB-49B6-9525-CF08BD600175}");

    const auto lower = GuidFromString(u"{1ea8ee18-48cb-49b6-9525-cf08bd600175}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, kZentrova);
    EXPECT_EQ(GuidToString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
    // All-F input checks that the hex accumulation keeps the top bit of Data1.
    const auto ff = GuidFromString(u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
    ASSERT_TRUE(ff);
    EXPECT_EQ(ff->Data1, 0xFFFFFFFFu);
}

TEST(Guid, RejectsOtherForms) {
    const char16_t* bad[] = {
        u"",
        u"1EA8EE18-48CB-49B6-9525-CF08BD600175",     // no braces
        u"{1EA8EE18-48CB-49B6-9525-CF08BD600175",    // no closing brace
        u"(1EA8EE18-48CB-49B6-9525-CF08BD600175)",   // other brackets
        u"{1EA8EE18-48CB-49B6-9525-CF08BD60017}",    // short
        u"{1EA8EE18-48CB-49B6-9525-CF08BD6001755}",  // long
        u"{1EA8EE1848CB-49B6-9525-CF08BD600175-}",   // misplaced dash
        u"{1EA8EE18-48CB-49B6-9525-CF08BD60017G}",   // not hex
        u"{ 1EA8EE18-48CB-49B6-9525-CF08BD60017}",   // blank
        u"{1EA8EE18-48CB-49B6-95-25CF08BD600175}",   // dash in the last group
        u"{+EA8EE18-48CB-49B6-9525-CF08BD600175}",   // sign
        u"{1EA8EE18-48CB-49B6-9525-CF08BD600175}x",  // trailing text
    };
    // Each entry fails at least one check in ParseBraced: the length of 38, the braces, the dashes
    // at 9, 14, 19 and 24, or a hex digit.
    for (const char16_t* text : bad)
        EXPECT_FALSE(GuidFromString(text)) << Utf16ToUtf8(text);
}

TEST(Guid, OrdersAndCompares) {
    GUID a = kZentrova, b = kZentrova;
    EXPECT_EQ(a, b);
    // Flipping the lowest bit of the last byte shows that the defaulted comparisons reach into
    // Data4.
    b.Data4[7] ^= 1;
    EXPECT_NE(a, b);
    // The defaulted <=> gives a total order, so two unequal GUIDs are ordered one way or the
    // other.
    EXPECT_TRUE(a < b || b < a);
}

TEST(HResult, TextsAndSuccessTest) {
    struct Case {
        HRESULT code;
        const char16_t* text;
    };
    const Case cases[] = {
        {REGDB_E_CLASSNOTREG, u"Class not registered"},
        {E_NOINTERFACE, u"No such interface supported"},
        {E_UNEXPECTED, u"Catastrophic failure"},
        {E_FAIL, u"Unspecified error"},
        {E_NOTIMPL, u"Not implemented"},
        {E_INVALIDARG, u"The parameter is incorrect."},
        {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)"},
        {CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class"},
        {CO_E_SERVER_EXEC_FAILURE, u"Server execution failed"},
        {TYPE_E_CANTLOADLIBRARY, u"Error loading type library/DLL."},
        {MakeHResult(0x80041234), u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComErrorText(c.code), c.text) << Utf16ToUtf8(HResultHex(c.code));
    EXPECT_EQ(E_UNEXPECTED, static_cast<HRESULT>(0x8000FFFFu));
    // 126 is 0x7E, so the wrapped code is 0x8007007E.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), static_cast<HRESULT>(0x8007007Eu));
    EXPECT_TRUE(SUCCEEDED(S_OK) && SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL) && !FAILED(S_FALSE));
    EXPECT_EQ(HResultHex(REGDB_E_CLASSNOTREG), u"80040154");
}

TEST(Bstr, LengthPrefixedAndNullTerminated) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    std::uint32_t prefix;
    // The four bytes before the returned pointer hold the length in bytes: 3 UTF-16 units give 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    // Embedded NULs count; a null source leaves zeroes.
    BSTR n = SysAllocStringLen(u"a\0b", 3);
    // The length is given explicitly, so the embedded NUL survives and BstrToString must read by
    // length, not to the first NUL.
    EXPECT_EQ(BstrToString(n), String(u"a\0b", 3));
    SysFreeString(n);
    BSTR z = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(BstrToString(z), String(2, u'\0'));
    SysFreeString(z);

    // A null source gives a null BSTR, and a null BSTR reads as length 0 and empty text.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(BstrToString(nullptr), u"");
}

TEST(Bstr, HolderOwnsCopiesAndFillsOutParameters) {
    Bstr a(u"text");
    Bstr copy = a;
    EXPECT_NE(copy.get(), a.get());
    EXPECT_EQ(copy.str(), u"text");
    *a.out() = SysAllocString(u"replaced");  // the old string is freed first (ASan checks)
    EXPECT_EQ(a.str(), u"replaced");
    Bstr moved = std::move(a);
    // A move leaves the source holder null, so only one holder frees the string.
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(moved.size(), 8u);
    Bstr empty;
    EXPECT_TRUE(empty.empty());
    // Ownership passes from moved to adopted without another allocation or free.
    BSTR raw = moved.Detach();
    Bstr adopted = Bstr::Attach(raw);
    EXPECT_EQ(adopted.str(), u"replaced");
}

// A counted object that records its destruction.
struct ICounter : IUnknown {
    static constexpr IID kIid = MakeGuid("{0F6F1B8C-2C2B-4C55-9A43-6A1C9F8C0A01}");
    using Base = IUnknown;
    virtual int Value() = 0;
};
// Base names the parent interface; QueryInterfaceFollowsBaseChains expects IOther to answer
// IID_IDispatch as well.
struct IOther : IDispatch {
    static constexpr IID kIid = MakeGuid("{0F6F1B8C-2C2B-4C55-9A43-6A1C9F8C0A02}");
    using Base = IDispatch;
};

class Counter : public ComObject<ICounter> {
  public:
    explicit Counter(bool* destroyed) : destroyed_(destroyed) {}
    // The flag lets the tests see exactly when the last reference is released.
    ~Counter() override { *destroyed_ = true; }
    int Value() override { return 7; }

  private:
    bool* destroyed_;
};

// EarlyBound supplies IOther's IDispatch methods; EarlyBoundOffersNoLateBinding shows that they
// report no type information and E_NOTIMPL.
class Both : public ComObject<ICounter, EarlyBound<IOther>> {
  public:
    int Value() override { return 1; }
};

TEST(ComPtr, CountsReferencesAndFreesWithTheLast) {
    bool destroyed = false;
    {
        ComPtr<Counter> obj = MakeComObject<Counter>(&destroyed);
        ComPtr<ICounter> second(obj.Get());
        // MakeComObject starts at 1 and second adds one, so this AddRef returns 3.
        EXPECT_EQ(obj->AddRef(), 3u);
        EXPECT_EQ(obj->Release(), 2u);
        ComPtr<ICounter> third = second;
        // A move transfers the reference without changing the count and leaves third empty.
        ComPtr<ICounter> moved = std::move(third);
        EXPECT_FALSE(third);
        second.Reset();
        // obj and moved still hold references, so the object lives.
        EXPECT_FALSE(destroyed);
        ComPtr<IUnknown> unk;
        EXPECT_EQ(moved.As(unk), S_OK);
        ComPtr<IOther> none;
        EXPECT_EQ(moved.As(none), E_NOINTERFACE);
        // A failed As leaves the target null.
        EXPECT_FALSE(none);
    }
    EXPECT_TRUE(destroyed);
}

TEST(ComPtr, QueryInterfaceFollowsBaseChains) {
    ComPtr<Both> obj = MakeComObject<Both>();
    void* p = nullptr;
    for (const IID& iid : {IID_IUnknown, ICounter::kIid, IOther::kIid, IID_IDispatch}) {
        ASSERT_EQ(obj->QueryInterface(iid, &p), S_OK);
        // Each successful query adds a reference, released at once to keep the count balanced.
        static_cast<IUnknown*>(p)->Release();
    }
    // Identity: IUnknown always comes from the first interface.
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    ComPtr<IOther> other;
    obj.As(other);
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    EXPECT_EQ(obj->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    // p still held the last pointer from the loop, so this shows that a failed query writes
    // nullptr.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComObject, EarlyBoundOffersNoLateBinding) {
    ComPtr<IOther> other;
    ASSERT_EQ(MakeComObject<Both>().As(other), S_OK);
    // Preset to 7 so the test can see the call overwrite it with 0.
    UINT count = 7;
    EXPECT_EQ(other->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(other->GetTypeInfoCount(nullptr), E_POINTER);
    // Preset to a non-null pointer, never dereferenced, to show that the failing call writes
    // nullptr.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(other->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(other->GetIDsOfNames(GUID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(other->Invoke(0, GUID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(ComPtr, CountIsThreadSafe) {
    bool destroyed = false;
    ComPtr<ICounter> obj = MakeComObject<Counter>(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                ComPtr<ICounter> copy = obj;
        });
    for (auto& t : threads)
        t.join();
    // After 40,000 copies and releases across four threads the count is back to 1, so AddRef
    // returns 2; a lost update would show a different count.
    EXPECT_EQ(obj->AddRef(), 2u);
    obj->Release();
    // Resetting the only remaining reference destroys the object.
    obj.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(ComCast, RaisesInterfaceNotSupported) {
    bool destroyed = false;
    ComPtr<ICounter> obj = MakeComObject<Counter>(&destroyed);
    EXPECT_TRUE(ComCast<IUnknown>(obj));
    try {
        ComCast<IOther>(obj);
        FAIL() << "no error";
    } catch (const EIntfCastError& e) {
        EXPECT_EQ(e.message(), u"Interface not supported");
    }
    // A null input gives a null result instead of throwing.
    EXPECT_FALSE(ComCast<IOther>(ComPtr<ICounter>()));
}

// EOleException derives from EOleSysError, so this catches both kinds and checks that the code
// survives; "<no error>" means OleCheck returned.
String ErrorOf(HRESULT hr) {
    try {
        OleCheck(hr);
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.error_code(), hr);
        return e.message();
    }
    return u"<no error>";
}

TEST(ErrorInfo, OleCheckUsesTheThreadsDescriptionOnce) {
    // S_FALSE is a success code, so OleCheck returns it without throwing.
    EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
    EXPECT_EQ(ErrorOf(REGDB_E_CLASSNOTREG), u"Class not registered");
    // No system text exists for this code, so the hex fallback is used.
    EXPECT_EQ(ErrorOf(MakeHResult(0x80041234)), u"OLE error 80041234");

    // Stores a description in this thread's slot; the next OleCheck failure consumes it.
    ReportError(E_FAIL, u"Source file not found", u"Zentrova.ZentrovaX");
    try {
        OleCheck(E_FAIL);
        FAIL() << "no error";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.message(), u"Source file not found");
        EXPECT_EQ(e.source(), u"Zentrova.ZentrovaX");
        EXPECT_EQ(e.error_code(), E_FAIL);
    }
    // Consumed: the next failure falls back to the code's text.
    EXPECT_EQ(ErrorOf(E_FAIL), u"Unspecified error");

    // An empty description is no description.
    ReportError(E_NOTIMPL, u"");
    // The empty description was still taken out of the slot, and the message falls back to the
    // code's text.
    EXPECT_EQ(ErrorOf(E_NOTIMPL), u"Not implemented");
}

TEST(ErrorInfo, SlotBelongsToTheThread) {
    ReportError(E_FAIL, u"main thread's");
    String seen_on_other = u"?";
    std::thread([&] {
        ComPtr<IErrorInfo> info;
        // A new thread starts with an empty slot, whatever the main thread stored.
        EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE);
        EXPECT_FALSE(info);
        ReportError(E_FAIL, u"other thread's");
        seen_on_other = ErrorOf(E_FAIL);
    }).join();
    // The other thread read its own description, and the main thread's slot was left alone.
    EXPECT_EQ(seen_on_other, u"other thread's");

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    Bstr text;
    ASSERT_EQ(info->GetDescription(text.out()), S_OK);
    EXPECT_EQ(text.str(), u"main thread's");
    // The previous read emptied the slot, so this one finds nothing.
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE);

    // Setting nullptr clears.
    ReportError(E_FAIL, u"x");
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE);
    // A non-zero reserved value is rejected.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace tolvrek
