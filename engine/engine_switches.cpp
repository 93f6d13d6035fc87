/*
 * Decides whether an engine switch is on. The name is looked up in a fixed table, and only a
 * listed name reads the environment variable of the same name, whose value is matched by the rule
 * stored beside it.
 */
#include "engine/engine_switches.h"

#include <cstdlib>
#include <string>

namespace tolvrek {
namespace {

enum class Rule { ExactOne, BeginsWithOne };

struct EngineSwitch {
    std::string_view name;
    Rule rule;
};

constexpr EngineSwitch kEngineSwitches[] = {
    {"QZ_NO_RADIALGRAD", Rule::ExactOne},        {"QZ_NO_DVHUNITS", Rule::ExactOne},
    {"QZ_NO_UNITDROP", Rule::ExactOne},          {"QZ_NO_COLORIDENTDROP", Rule::ExactOne},
    {"QZ_NO_FONTSIZEIDENTDROP", Rule::ExactOne}, {"QZ_NO_HCLGRADVAR", Rule::ExactOne},
    {"QZ_NO_HCLFONTMAGIC", Rule::ExactOne},      {"QZ_NO_CELLIMGROWFIT", Rule::ExactOne},
    {"QZ_NO_PAGEDTABLEZ", Rule::ExactOne},       {"QZ_NO_HCLGRADALPHA", Rule::ExactOne},
    {"QZ_NO_SVGPATTERNIMG", Rule::ExactOne},     {"QZ_NO_EMPTYGRAD", Rule::ExactOne},
    {"QZ_NO_DOCXLINEUNIT", Rule::ExactOne},      {"QZ_NO_DOCXIMAGEMAGIC", Rule::ExactOne},
    {"QZ_NO_NETIMGMARKUP", Rule::ExactOne},      {"QZ_NO_DOCXPCTSTRING", Rule::ExactOne},
    {"QZ_NO_PPTXDIAGRAMFIX", Rule::ExactOne},    {"QZ_NO_EPUBOPFDEPTH", Rule::ExactOne},
    {"QZ_NO_UNIACTUALTEXT", Rule::ExactOne},     {"QZ_NO_DIHANDLERDEFER", Rule::BeginsWithOne},
};

}  // namespace

bool EngineSwitchOn(std::string_view name) {
    for (const auto& entry : kEngineSwitches) {
        if (entry.name != name) continue;
        // getenv needs a terminated string, so the view is copied first; an unset variable is off.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return false;
        const std::string_view text(value);
        // Example: a value of "10" is off under ExactOne but on under BeginsWithOne; an empty
        // value is off under both.
        return entry.rule == Rule::ExactOne ? text == "1" : text.starts_with('1');
    }
    return false;
}

}  // namespace tolvrek
