// The engine's additions to litehtml's default (user-agent) style sheet: the legacy
// idioms mail HTML leans on.
#pragma once

#include <string>
#include <string_view>

namespace tolvrek {

// The fixed part of the sheet.
std::string_view HtDefaultCss();

// Replaces the prelude of every "@media" rule in a style sheet, nested ones too, and the
// media list of every "@import" with "all" or "not all", as the style module evaluates
// it against the device, so that litehtml only sees queries it understands (it knows no
// prefers-color-scheme, for one). Quoted text, "url(...)" and comments pass unchanged.
struct THtMediaEnv;
std::string ResolveMediaRules(std::string_view css, const THtMediaEnv& env);
// Rewrites what litehtml would drop: hsl()/hsla() colours become rgb()/rgba(), and the
// page break properties (page-break-*, break-*) become custom properties "--tv-NAME"
// that the pagination reads back.
std::string AdaptCssValues(std::string_view css);
// The same for the style attributes of an HTML text.
std::string AdaptStyleAttributes(std::string_view html);

// Whether a media attribute text (empty: always) matches the device.
bool MediaMatches(std::string_view media, const THtMediaEnv& env);

}  // namespace tolvrek
