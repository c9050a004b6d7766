#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace onboarding {

// The onboarding media that the application bundle carries. The raw value is
// the file's base name; each case has a fixed extension.
enum class OnboardingResource {
    welcome,
    badgeThumbnail,
    controlGlyph,
    installExtension,
    installExtensionPoster,
};

inline constexpr std::array allOnboardingResources{
    OnboardingResource::welcome,          OnboardingResource::badgeThumbnail,
    OnboardingResource::controlGlyph,     OnboardingResource::installExtension,
    OnboardingResource::installExtensionPoster,
};

QString toString(OnboardingResource resource);
std::optional<OnboardingResource> onboardingResourceFromString(const QString &rawValue);
QString fileExtension(OnboardingResource resource);
// "<raw value>.<extension>".
QString fileName(OnboardingResource resource);

// The file in the main bundle's resources; nothing when the bundle has no
// such file (or the process runs outside a bundle). Asks the bundle each time.
std::optional<QString> bundlePath(OnboardingResource resource);

inline std::size_t qHash(OnboardingResource resource, std::size_t seed = 0) noexcept
{
    return ::qHash(toString(resource), seed);
}

} // namespace onboarding
