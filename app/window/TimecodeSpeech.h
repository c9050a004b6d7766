#pragma once

#include <QString>

namespace window {

// What the timecode pill says and shows about a timecode text such as
// "1:02:03", "0:05" or "≈ 0:05" (an approximate position).
namespace TimecodeSpeech {

// The text begins with "≈".
bool isApproximate(const QString &time);
// "Approximate video position" or "Video position".
QString tooltip(const QString &time);
// The sentence a screen reader announces: "Video position, 1 hours, 2
// minutes, 3 seconds", "About 0 minutes, 5 seconds"; a text that is not two
// or three numbers comes back as it is (with "About " when approximate). A
// field too large for 64 bits does not count as a number.
QString spoken(const QString &time);

} // namespace TimecodeSpeech

} // namespace window
