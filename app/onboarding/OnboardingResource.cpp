/*
 * Maps each onboarding resource to its base name, its extension and its place in the main bundle.
 * toString is the one source of names: the reverse lookup, fileName and bundlePath all build on
 * it, so renaming a case there must go with renaming the bundled file.
 */
#include "app/onboarding/OnboardingResource.h"

#include "platform/Bundle.h"

namespace onboarding {

QString toString(OnboardingResource resource)
{
    // With no default label, compilers can warn about an enumerator left out; the return after the
    // switch covers values outside the enum.
    switch (resource) {
    case OnboardingResource::welcome:
        return QStringLiteral("onboarding-welcome");
    case OnboardingResource::badgeThumbnail:
        return QStringLiteral("onboarding-badge-thumb");
    case OnboardingResource::controlGlyph:
        return QStringLiteral("onboarding-control");
    case OnboardingResource::installExtension:
        return QStringLiteral("onboarding-install-extension");
    case OnboardingResource::installExtensionPoster:
        return QStringLiteral("onboarding-install-extension-poster");
    }
    return {};
}

std::optional<OnboardingResource> onboardingResourceFromString(const QString &rawValue)
{
    // Searches the header's array, so a new enumerator is found only once it is listed there. The
    // match is case-sensitive.
    for (const OnboardingResource resource : allOnboardingResources)
        if (toString(resource) == rawValue)
            return resource;
    return std::nullopt;
}

QString fileExtension(OnboardingResource resource)
{
    switch (resource) {
    case OnboardingResource::controlGlyph:
        return QStringLiteral("svg");
    case OnboardingResource::installExtension:
        return QStringLiteral("mp4");
    // Listed although they share the final return, so that the switch names each case.
    case OnboardingResource::welcome:
    case OnboardingResource::badgeThumbnail:
    case OnboardingResource::installExtensionPoster:
        break;
    }
    return QStringLiteral("png");
}

QString fileName(OnboardingResource resource)
{
    return toString(resource) + QLatin1Char('.') + fileExtension(resource);
}

std::optional<QString> bundlePath(OnboardingResource resource)
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        return std::nullopt;
    return bundle->resourcePath(toString(resource), fileExtension(resource));
}

} // namespace onboarding
