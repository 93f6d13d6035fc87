// ComObject<Interfaces...>: the reference-counted implementation base. It answers
// QueryInterface for every listed interface and the interfaces they extend, counts
// references atomically and deletes the object with the last Release.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"

namespace tolvrek {

template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        void* found = FindInterface<First, Rest...>(iid);
        if (!found) found = QueryOther(iid);
        if (!found) return E_NOINTERFACE;
        static_cast<IUnknown*>(static_cast<First*>(this))->AddRef();
        *object = found;
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Interfaces an object answers beyond its bases (tear-offs, aggregation).
    virtual void* QueryOther(const IID& iid) { return nullptr; }

  private:
    template <typename I>
    static bool Extends(const IID& iid) {
        if (iid == I::kIid) return true;
        if constexpr (requires { typename I::Base; })
            return Extends<typename I::Base>(iid);
        else
            return false;
    }
    template <typename I, typename... More>
    void* FindInterface(const IID& iid) {
        if (Extends<I>(iid)) return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0)
            return FindInterface<More...>(iid);
        else
            return nullptr;
    }

    std::atomic<ULONG> refs_{0};
};

// The dispatch half of a dual interface for objects that are called through their
// table only: no type information, and no late binding. Use it as the listed
// interface, ComObject<EarlyBound<IMyDual>>; it answers to the same interface IDs.
template <typename I>
class EarlyBound : public I {
  public:
    static constexpr IID kIid = I::kIid;
    using Base = typename I::Base;

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        return E_NOTIMPL;
    }

  protected:
    ~EarlyBound() = default;
};

// Creates an object and hands out its first reference.
template <typename T, typename... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace tolvrek
