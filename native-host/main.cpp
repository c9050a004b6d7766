// QuillmoteNativeHost: started by Chrome for the Quillmote extension.
#include "native-host/NativeHost.h"

#include "platform/Log.h"

int main(int argc, char **argv)
{
    platform::log::setSubsystem(QStringLiteral("com.quillmote.native-host"));
    return nativehost::runHost(argc, argv);
}
