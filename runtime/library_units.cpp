/*
 * Holds process-wide values whose lifetime follows the start and stop calls. The guard and
 * identity records are made at start and dropped at stop, and their accessors raise
 * EInvalidOperation or return empty while a record is absent. The invariant format has no stop, so
 * once built it stays until the process ends.
 */
#include "runtime/library_units.h"

#include <memory>
#include <optional>

#include "platform/imaging/image_formats.h"
#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

struct LocalReadGuardState {
    std::mutex lock;
};
std::unique_ptr<LocalReadGuardState> g_local_read_guard;

std::optional<TFormatSettings> g_invariant_format;

struct BuildIdentityState {
    String build = u"QZ_BUILD=DESKTOP";
    String config = u"QZ_CONFIG=RELEASE";
};
std::unique_ptr<BuildIdentityState> g_build_identity;

}  // namespace

void StartImageLibraryAdapter() {
    // Adds "thm" to the extensions of the JPEG format.
    AddImageFormatExtension(ImageFileFormat::Jpeg, u"thm");
}

void StartLocalReadGuard() {
    g_local_read_guard = std::make_unique<LocalReadGuardState>();
}

void StopLocalReadGuard() {
    g_local_read_guard.reset();
}

std::mutex& LocalReadGuardLock() {
    if (!g_local_read_guard) throw EInvalidOperation(u"The local-read guard is not running");
    return g_local_read_guard->lock;
}

void StartInvariantFormat() {
    // A repeated start rebuilds the record with its default values.
    g_invariant_format.emplace();
}

const TFormatSettings& InvariantFormat() {
    if (!g_invariant_format) throw EInvalidOperation(u"The invariant format is not built");
    return *g_invariant_format;
}

void StartBuildIdentity() {
    g_build_identity = std::make_unique<BuildIdentityState>();
}

void StopBuildIdentity() {
    g_build_identity.reset();
}

std::vector<String> BuildIdentityTexts() {
    if (!g_build_identity) return {};
    // The build text comes first, then the config text.
    return {g_build_identity->build, g_build_identity->config};
}

}  // namespace tolvrek
