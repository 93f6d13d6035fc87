// The small modules whose duties only set up process-wide values: the image library
// adapter, the local-read guard, the invariant format record and the build identity.
#pragma once

#include <mutex>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Camera thumbnails (".thm") are JPEG files: the imaging layer's JPEG format takes
// the extension too.
void StartImageLibraryAdapter();

// The lock of the local-read guard; raises EInvalidOperation outside the run.
void StartLocalReadGuard();
void StopLocalReadGuard();
std::mutex& LocalReadGuardLock();

// Formatting that must not follow the user's locale.
struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t ThousandSeparator = u',';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    String ShortDateFormat = u"MM/dd/yyyy";
    String LongTimeFormat = u"hh:nn:ss";
};
void StartInvariantFormat();
// The record built at start; raises EInvalidOperation before it.
const TFormatSettings& InvariantFormat();

// "QZ_BUILD=DESKTOP" and "QZ_CONFIG=RELEASE", held in memory only; never placed in
// any environment.
void StartBuildIdentity();
void StopBuildIdentity();
// The texts while the module runs, else empty.
std::vector<String> BuildIdentityTexts();

}  // namespace tolvrek
