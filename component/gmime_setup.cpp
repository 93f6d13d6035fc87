/*
 * Initialises GMime once per process on first use and builds one lenient parser options object
 * that every caller of ParserOptions shares. std::call_once makes concurrent first calls wait for
 * a single setup, so the pointer is never read half-built.
 */
#include "component/gmime_setup.h"

#include <mutex>

namespace tolvrek::component {
namespace {

GMimeParserOptions* g_options = nullptr;

}  // namespace

void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        g_options = g_mime_parser_options_new();
        // Fallback charsets, tried in the order listed; the null entry ends the list.
        static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(g_options, fallback);
        g_mime_parser_options_set_rfc2047_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
    });
}

GMimeParserOptions* ParserOptions() {
    EnsureGMime();
    return g_options;
}

}  // namespace tolvrek::component
