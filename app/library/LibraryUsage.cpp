#include "app/library/LibraryUsage.h"

namespace library {

UsageEvent UsageEvent::searchUsed(qint64 count)
{
    return {QStringLiteral("search_used"), {{QStringLiteral("result_count"), count}}};
}

UsageEvent UsageEvent::filterChanged(const QString &filter, const QString &selection)
{
    return {QStringLiteral("filter_changed"),
            {{QStringLiteral("filter"), filter}, {QStringLiteral("selection"), selection}}};
}

UsageEvent UsageEvent::frameReuse(const QString &action, const QString &stage, qint64 count, const QString &reason)
{
    return {QStringLiteral("frame_reuse"),
            {{QStringLiteral("action"), action},
             {QStringLiteral("stage"), stage},
             {QStringLiteral("item_count"), count},
             {QStringLiteral("reason"), reason}}};
}

UsageEvent UsageEvent::favoriteChanged(bool value, qint64 count)
{
    return {QStringLiteral("favorite_changed"), {{QStringLiteral("value"), value}, {QStringLiteral("count"), count}}};
}

UsageEvent UsageEvent::previewOpened(const QString &entry)
{
    return {QStringLiteral("preview_opened"), {{QStringLiteral("entry"), entry}}};
}

UsageEvent UsageEvent::framesMoved(const QString &outcome, qint64 succeeded, qint64 failed, const QString &reason)
{
    return {QStringLiteral("frames_move_finished"),
            {{QStringLiteral("outcome"), outcome},
             {QStringLiteral("succeeded_count"), succeeded},
             {QStringLiteral("failed_count"), failed},
             {QStringLiteral("reason"), reason}}};
}

} // namespace library
