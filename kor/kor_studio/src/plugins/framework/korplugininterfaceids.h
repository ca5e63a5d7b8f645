#ifndef KORPLUGININTERFACEIDS_H
#define KORPLUGININTERFACEIDS_H

// Interface identifiers of the plug-in framework. Every identifier is the
// maker's reverse-domain prefix followed by the interface's own suffix; the
// host casts a plug-in instance to a framework interface by these texts.

#define KOR_IID_PREFIX "com.davrel.kor"

#define KOR_IID_PLUGINFACTORY KOR_IID_PREFIX ".pluginfactory/1.0"
#define KOR_IID_EXPORTERFACTORY KOR_IID_PREFIX ".plugin.exporter/1.0"
#define KOR_IID_IMPORTERFACTORY KOR_IID_PREFIX ".plugin.importer/1.0"
#define KOR_IID_GENERICFACTORY KOR_IID_PREFIX ".plugin.generic/1.0"
#define KOR_IID_OPTIONSPAGE KOR_IID_PREFIX ".optionspage/1.0"

#endif // KORPLUGININTERFACEIDS_H
