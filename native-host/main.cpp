// QuillmoteNativeHost: started by Chrome for the Quillmote extension.
#include "native-host/NativeHost.h"

#include "platform/Log.h"

int main(int argc, char **argv)
{
    platform::log::setSubsystem(QStringLiteral("com.quillmote.native-host"));
    // Chrome shows the host's stderr as it is: one plain sentence a line.
    qSetMessagePattern(QStringLiteral("%{message}"));
    return nativehost::runHost(argc, argv);
}
