#pragma once

// Attachments of the size people send: photo-like images and videos of about
// 16 MB each, written as files and read through the attachment reader.

#include "app/feedback/FeedbackDraft.h"

#include <QString>

#include <optional>
#include <vector>

namespace bench {

struct FeedbackMediaFile
{
    QString path;
    feedback::FeedbackAttachment attachment;
};

// Into `directory`: two JPEG photos (24 MP, one tagged to be turned a quarter
// right), a PNG (8.6 MP), an MP4 and a QuickTime movie (1080p, the movie with
// a display rotation), each about 16 MB and together within one draft's
// limit. Empty when a file cannot be made or read; takes some seconds (it
// runs ffmpeg and exiftool).
std::vector<FeedbackMediaFile> makeFeedbackMediaFiles(const QString &directory);

// The seconds five concurrent processes take to make the files' 240-pixel
// thumbnails into `directory`: `convert` for the images (JPEGs with the
// decoder's size hint) and `ffmpeg` for the first frame of the videos.
// Nothing when a tool fails.
std::optional<double> toolThumbnailSeconds(const std::vector<FeedbackMediaFile> &files, const QString &directory);

} // namespace bench
