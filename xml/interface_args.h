// Text arguments as they arrive through the XML interfaces: a null text reads as
// empty, as COM treats a null BSTR.
#pragma once

#include "platform/com/unknown.h"
#include "xml/xml_text.h"

namespace tolvrek::interface_args {

inline String Arg(const OLECHAR* text) {
    return text ? String(text) : String();
}

inline AnsiString AnsiArg(const OLECHAR* text) {
    return WideToAnsi(Arg(text));
}

}  // namespace tolvrek::interface_args
