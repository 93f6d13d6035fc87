/*
 * Builds the TeX command map from one constant text and keeps one process-wide copy of it.
 * ParseTeXSymbols cuts the text at spaces and passes each piece to AddEntry. AddEntry finds '='
 * and ':', maps the class letter with KindOfLetter and the code with ReadHex, and stores the entry
 * only if both succeed. StartTexSymbols fills the shared table, StopTexSymbols drops it, and
 * TeXSymbols returns it between those calls and throws otherwise.
 */
#include "convert/tex_symbols.h"

#include <memory>

#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

// One text, in the order Greek small letters, Greek capitals, "ell" to "jmath",
// ordinary symbols, binary operators, relations, large operators, then the
// delimiters in pairs followed by the bars.
constexpr StringView kSource =
    u"alpha=3B1:i beta=3B2:i gamma=3B3:i delta=3B4:i epsilon=3B5:i varepsilon=3B5:i"
    u" zeta=3B6:i eta=3B7:i theta=3B8:i vartheta=3D1:i iota=3B9:i kappa=3BA:i"
    u" varkappa=3BA:i lambda=3BB:i mu=3BC:i nu=3BD:i xi=3BE:i omicron=3BF:i pi=3C0:i"
    u" varpi=3D6:i rho=3C1:i varrho=3F1:i sigma=3C3:i varsigma=3C2:i tau=3C4:i"
    u" upsilon=3C5:i phi=3C6:i varphi=3C6:i chi=3C7:i psi=3C8:i omega=3C9:i"
    u" Gamma=393:o Delta=394:o Theta=398:o Lambda=39B:o Xi=39E:o Pi=3A0:o Sigma=3A3:o"
    u" Upsilon=3A5:o Phi=3A6:o Psi=3A8:o Omega=3A9:o ell=2113:i hbar=210F:i imath=69:i"
    u" jmath=6A:i infty=221E:o partial=2202:o nabla=2207:o forall=2200:o exists=2203:o"
    u" nexists=2204:o emptyset=2205:o varnothing=2205:o neg=AC:o lnot=AC:o"
    u" angle=2220:o prime=2032:o degree=B0:o aleph=2135:o Re=211C:o Im=2111:o"
    u" wp=2118:o top=22A4:o bot=22A5:o ldots=2026:o dots=2026:o cdots=2026:o"
    u" vdots=22EE:o ddots=22F1:o square=25A1:o triangle=25B3:o checkmark=2713:o"
    u" dagger=2020:o ddagger=2021:o cdot=B7:b times=D7:b div=F7:b pm=B1:b mp=2213:b"
    u" ast=2217:b star=22C6:b circ=2218:b bullet=2022:b oplus=2295:b ominus=2296:b"
    u" otimes=2297:b odot=2299:b cup=222A:b cap=2229:b wedge=2227:b land=2227:b"
    u" vee=2228:b lor=2228:b setminus=2216:b leq=2264:r le=2264:r geq=2265:r ge=2265:r"
    u" neq=2260:r ne=2260:r approx=2248:r sim=223C:r simeq=2243:r cong=2245:r"
    u" equiv=2261:r propto=221D:r ll=226A:r gg=226B:r lesssim=2272:r gtrsim=2273:r"
    u" in=2208:r notin=2209:r ni=220B:r subset=2282:r subseteq=2286:r supset=2283:r"
    u" supseteq=2287:r to=2192:r rightarrow=2192:r leftarrow=2190:r gets=2190:r"
    u" leftrightarrow=2194:r Rightarrow=21D2:r implies=21D2:r Leftarrow=21D0:r"
    u" Leftrightarrow=21D4:r iff=21D4:r mapsto=21A6:r uparrow=2191:r downarrow=2193:r"
    u" parallel=2225:r perp=22A5:r mid=2223:r vdash=22A2:r models=22A8:r doteq=2250:r"
    u" asymp=224D:r prec=227A:r succ=227B:r sum=2211:S prod=220F:S coprod=2210:S"
    u" int=222B:S iint=222C:S iiint=222D:S oint=222E:S bigcup=22C3:S bigcap=22C2:S"
    u" bigvee=22C1:S bigwedge=22C0:S langle=27E8:O rangle=27E9:C lfloor=230A:O"
    u" rfloor=230B:C lceil=2308:O rceil=2309:C lbrace=7B:O rbrace=7D:C lbrack=5B:O"
    u" rbrack=5D:C vert=7C:o Vert=2016:o lvert=7C:o rvert=7C:o lVert=2016:o"
    u" rVert=2016:o";

// Empty until StartTexSymbols runs. A reference from TeXSymbols must not outlive a stop or a
// restart, because both destroy the table it points into.
std::unique_ptr<TTeXSymbolTable> g_symbols;

// Letters are case-sensitive: lowercase o is ordinary, but capital O opens and capital S is a
// large operator. On an unknown letter, kind is left untouched.
bool KindOfLetter(char16_t letter, TSymKind& kind) {
    switch (letter) {
        case u'i':
            kind = skItalic;
            return true;
        case u'o':
            kind = skOrd;
            return true;
        case u'b':
            kind = skBin;
            return true;
        case u'r':
            kind = skRel;
            return true;
        case u'S':
            kind = skBigOp;
            return true;
        case u'O':
            kind = skOpen;
            return true;
        case u'C':
            kind = skClose;
            return true;
        default:
            return false;
    }
}

// Hexadecimal digits only, within 32 bits.
bool ReadHex(StringView digits, std::int32_t& value) {
    // Allowing at most eight digits keeps v inside uint32_t, so v * 16 + d cannot wrap. The check
    // below then rejects values above the int32_t maximum, as with 80000000.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t v = 0;
    for (char16_t c : digits) {
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else
            return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    if (v > 0x7FFFFFFF) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

void AddEntry(TTeXSymbolTable& table, StringView entry) {
    // Zero-based here: "=" must have a name before it, ":" a code before it and a
    // class letter after it.
    const std::size_t eq = entry.find(u'=');
    const std::size_t colon = entry.find(u':');
    // For "lower=2a:b", eq is 5 and colon is 8, giving the name "lower", the code "2a" and the
    // class 'b'. "empty=:o" fails because colon 6 is less than eq + 2.
    if (eq == StringView::npos || eq < 1) return;
    if (colon == StringView::npos || colon < eq + 2) return;
    if (colon + 1 >= entry.size()) return;
    TSymbol symbol;
    // Nothing is written until both the class and the code are read, so a rejected entry leaves
    // any earlier entry of the same name in place.
    if (!KindOfLetter(entry[colon + 1], symbol.Kind)) return;
    if (!ReadHex(entry.substr(eq + 1, colon - eq - 1), symbol.Code)) return;
    // Assigning rather than inserting lets a later entry of the same name replace an earlier one.
    table[String(entry.substr(0, eq))] = symbol;
}

}  // namespace

StringView TeXSymbolSource() {
    return kSource;
}

TTeXSymbolTable ParseTeXSymbols(StringView source) {
    TTeXSymbolTable table;
    std::size_t start = 0;
    // The <= bound still hands AddEntry the piece after a trailing space, and the single empty
    // piece of an empty source; those empty pieces, like the ones from doubled spaces, are
    // skipped.
    while (start <= source.size()) {
        std::size_t end = source.find(u' ', start);
        if (end == StringView::npos) end = source.size();
        AddEntry(table, source.substr(start, end - start));
        start = end + 1;
    }
    return table;
}

const TTeXSymbolTable& TeXSymbols() {
    if (!g_symbols) throw EInvalidOperation(u"The TeX symbol table is not built");
    return *g_symbols;
}

void StartTexSymbols() {
    // Parses again on each call and replaces any table built before.
    g_symbols = std::make_unique<TTeXSymbolTable>(ParseTeXSymbols(kSource));
}

void StopTexSymbols() noexcept {
    g_symbols.reset();
}

}  // namespace tolvrek
