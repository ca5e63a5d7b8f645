#ifndef KORFRAMEWORK_H
#define KORFRAMEWORK_H

// All of the plug-in framework in one include.

#include "abstractkorpose.h"
#include "abstractkorstudioplugininterface.h"
#include "abstractoptionspage.h"
#include "abstractplugin.h"
#include "abstractpluginfactory.h"
#include "datatype.h"
#include "frameskip.h"
#include "korplugininterfaceids.h"
#include "korsettings.h"
#include "pluginversion.h"

#endif // KORFRAMEWORK_H
