// The COM face of the converter: the ZentrovaX class, its class factory and the
// module's object count that DllCanUnloadNow reports.
#pragma once

#include "contract/zentrova_x.h"
#include "platform/com/com.h"

namespace tolvrek::component {

// Objects and server locks alive in this module.
bool ModuleInUse();

// Late binding is not offered: the interface is called through its table only.
class TZentrovaX final : public ComObject<EarlyBound<IZentrovaX>> {
  public:
    TZentrovaX();
    ~TZentrovaX() override;

    HRESULT Convert(BSTR Source, BSTR Dest, BSTR Params) override;
    HRESULT Reserved2() override;
    HRESULT Reserved3() override;
    HRESULT InfoText(BSTR* Text) override;
    HRESULT Reserved5() override;
    HRESULT ErrorText(BSTR* Text) override;
    HRESULT Reserved7() override;

  private:
    String FErrorText;
};

class TZentrovaXFactory final : public ComObject<IClassFactory> {
  public:
    TZentrovaXFactory();
    ~TZentrovaXFactory() override;

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int lock) override;
};

// "<product> <version>, Tolvrek stand-in converter; formats: html, htm, txt, eml, pdf"
String ConverterInfoText();

}  // namespace tolvrek::component
