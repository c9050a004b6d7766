/*
 * Turns browsing filters, view states and the restored session into JSON and back, and works out
 * the date limits of the date filter. Encoding and decoding mirror each other key by key, so a
 * change on one side needs the same on the other. Decoding is strict: a missing required key, a
 * wrong type or an unknown case text ends it with an exception, and no partial result is returned.
 * The enum texts serve both as menu texts and as stored values.
 */
#include "app/model/BrowsingState.h"

#include "platform/RawValue.h"

#include <QTimeZone>

namespace model {

using platform::json::Json;
namespace json = platform::json;

namespace {

// `fromString` decides which texts are known; its empty result becomes an error naming `key`, so
// an unknown value is not replaced by a default.
template<typename E>
E requiredCase(const Json &object, const char *key, std::optional<E> (*fromString)(const QString &))
{
    const auto value = fromString(json::required<QString>(object, key));
    if (!value)
        json::throwInvalid(key, "not one of the known values");
    return *value;
}

// QSet has no fixed order, so equal sets may give arrays in different orders; compare decoded
// states, not the encoded text.
Json stringArray(const QSet<QString> &set)
{
    Json array = Json::array();
    for (const QString &text : set)
        array.push_back(text.toStdString());
    return array;
}

// An empty array is a valid empty set, while a missing key is an error. Repeated strings collapse:
// ["a", "a"] gives one element.
QSet<QString> requiredStringSet(const Json &object, const char *key)
{
    const auto array = json::optionalArray(object, key);
    if (!array)
        json::throwMissing(key);
    QSet<QString> set;
    for (const Json &element : *array) {
        if (!element.is_string())
            json::throwTypeMismatch(key, "an array of strings");
        set.insert(QString::fromStdString(element.get<std::string>()));
    }
    return set;
}

} // namespace

// These texts are also written by toJson, so rewording one makes previously stored values fail in
// requiredCase.
QString toString(AspectFilter filter)
{
    switch (filter) {
    case AspectFilter::all: return QStringLiteral("Any aspect ratio");
    case AspectFilter::landscape: return QStringLiteral("Landscape");
    case AspectFilter::portrait: return QStringLiteral("Portrait");
    case AspectFilter::square: return QStringLiteral("Square");
    case AspectFilter::widescreen: return QStringLiteral("Widescreen");
    }
    Q_UNREACHABLE();
}

QString toString(DateFilter filter)
{
    switch (filter) {
    case DateFilter::any: return QStringLiteral("Any date");
    case DateFilter::today: return QStringLiteral("Today");
    case DateFilter::week: return QStringLiteral("Past 7 days");
    case DateFilter::month: return QStringLiteral("Past 30 days");
    }
    Q_UNREACHABLE();
}

QString toString(FrameSort sort)
{
    switch (sort) {
    case FrameSort::source: return QStringLiteral("Source");
    case FrameSort::newest: return QStringLiteral("Newest first");
    case FrameSort::oldest: return QStringLiteral("Oldest first");
    }
    Q_UNREACHABLE();
}

std::optional<AspectFilter> aspectFilterFromString(const QString &text)
{
    return platform::caseForRawValue(allAspectFilters, text);
}

std::optional<DateFilter> dateFilterFromString(const QString &text)
{
    return platform::caseForRawValue(allDateFilters, text);
}

std::optional<FrameSort> frameSortFromString(const QString &text)
{
    return platform::caseForRawValue(allFrameSorts, text);
}

std::optional<QDateTime> cutoff(DateFilter filter, const QDateTime &now)
{
    std::optional<QDateTime> result;
    switch (filter) {
    case DateFilter::any:
        return std::nullopt;
    case DateFilter::today:
        // The start of the day is looked up in the zone of `now`, since a day need not begin at
        // 00:00 where clocks change. Other time specs are rebuilt from their spec and offset:
        // 15:40 at a fixed UTC+2 gives 00:00 at UTC+2.
        result = now.timeSpec() == Qt::TimeZone ? now.date().startOfDay(now.timeZone())
                                                : now.date().startOfDay(now.timeSpec(), now.offsetFromUtc());
        break;
    case DateFilter::week:
        // Keeps the time of day: on 10 March at 15:40 the limit is 3 March at 15:40, not the start
        // of that day.
        result = now.addDays(-7);
        break;
    case DateFilter::month:
        result = now.addDays(-30);
        break;
    }
    // An invalid `now` gives an invalid result, which is returned as nothing, the same answer as
    // for `any`.
    if (!result || !result->isValid())
        return std::nullopt;
    return result;
}

std::optional<QDateTime> cutoff(DateFilter filter)
{
    return cutoff(filter, QDateTime::currentDateTime());
}

bool LibraryFilters::isActive() const
{
    return *this != LibraryFilters{};
}

Json toJson(const LibraryFilters &filters)
{
    return Json{{"favoritesOnly", filters.favoritesOnly},
                {"sourceID", filters.sourceID.toStdString()},
                {"folderID", filters.folderID.toStdString()},
                {"aspect", toString(filters.aspect).toStdString()},
                {"date", toString(filters.date).toStdString()}};
}

LibraryFilters libraryFiltersFromJson(const Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    LibraryFilters filters;
    filters.favoritesOnly = json::required<bool>(object, "favoritesOnly");
    filters.sourceID = json::required<QString>(object, "sourceID");
    filters.folderID = json::required<QString>(object, "folderID");
    filters.aspect = requiredCase(object, "aspect", aspectFilterFromString);
    filters.date = requiredCase(object, "date", dateFilterFromString);
    return filters;
}

Json toJson(const CollectionViewState &state)
{
    Json object = Json::object();
    // The optional ids are left out when unset rather than written as null, matching the optional
    // reads in collectionViewStateFromJson.
    if (state.focusedID)
        object["focusedID"] = state.focusedID->toStdString();
    object["selected"] = stringArray(state.selected);
    if (state.anchorID)
        object["anchorID"] = state.anchorID->toStdString();
    object["collapsed"] = stringArray(state.collapsed);
    object["scrollOffset"] = jsonform::number(state.scrollOffset, "scrollOffset");
    object["filters"] = toJson(state.filters);
    object["sort"] = toString(state.sort).toStdString();
    return object;
}

CollectionViewState collectionViewStateFromJson(const Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    CollectionViewState state;
    state.focusedID = json::optional<QString>(object, "focusedID");
    state.selected = requiredStringSet(object, "selected");
    state.anchorID = json::optional<QString>(object, "anchorID");
    state.collapsed = requiredStringSet(object, "collapsed");
    state.scrollOffset = json::required<double>(object, "scrollOffset");
    const auto filters = json::optionalObject(object, "filters");
    if (!filters)
        json::throwMissing("filters");
    state.filters = libraryFiltersFromJson(*filters);
    state.sort = requiredCase(object, "sort", frameSortFromString);
    return state;
}

Json toJson(const BrowsingRestoration &restoration)
{
    Json object = Json::object();
    if (restoration.destination)
        object["destination"] = toJson(*restoration.destination);
    // JSON object keys must be strings, and a destination is encoded as a JSON value of its own,
    // so the map becomes a flat array of key, value, key, value: two destinations give four
    // elements.
    Json states = Json::array();
    for (auto it = restoration.states.cbegin(); it != restoration.states.cend(); ++it) {
        states.push_back(toJson(it.key()));
        states.push_back(toJson(it.value()));
    }
    object["states"] = std::move(states);
    return object;
}

BrowsingRestoration browsingRestorationFromJson(const Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    BrowsingRestoration restoration;
    if (json::has(object, "destination"))
        restoration.destination = destinationFromJson(object.at("destination"));
    const auto states = json::optionalArray(object, "states");
    if (!states)
        json::throwMissing("states");
    // Checked before the loop, which reads i and i + 1: with three elements the second round would
    // ask for index 3.
    if (states->size() % 2 != 0)
        json::throwInvalid("states", "an odd number of elements");
    // A destination that occurs twice keeps the later state, as QHash::insert replaces the value.
    for (std::size_t i = 0; i < states->size(); i += 2)
        restoration.states.insert(destinationFromJson(states->at(i)), collectionViewStateFromJson(states->at(i + 1)));
    return restoration;
}

QByteArray encodeBrowsingRestoration(const BrowsingRestoration &restoration)
{
    return QByteArray::fromStdString(json::encode(toJson(restoration)));
}

BrowsingRestoration decodeBrowsingRestoration(const QByteArray &data)
{
    return browsingRestorationFromJson(json::parse(std::string_view(data.constData(), std::size_t(data.size()))));
}

} // namespace model
