# cmake -DLIBRARY=<libuikit.so> -DHIDDEN=<a.a,b.a,...> -DEXPORTED=<c.a> -P check_exports.cmake
# Fails when the shared library's dynamic symbol table shows anything defined
# in the HIDDEN archives (the common and math libraries), when it lacks a
# global of the EXPORTED archive (the Qt date and time functions), or when it
# exports no file-transfer class or no update-server class.
function(defined_globals file flags out)
  execute_process(COMMAND nm -P -g --defined-only ${flags} ${file}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}: ${err}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n\\[]+ [A-Za-z]" lines "${text}")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

defined_globals(${LIBRARY} -D exported)
list(LENGTH exported count)
message(STATUS "${count} dynamic symbols in ${LIBRARY}")
set(exported_text ";${exported};")

string(REPLACE "," ";" HIDDEN "${HIDDEN}")
foreach(archive ${HIDDEN})
  defined_globals(${archive} "" hidden)
  if(NOT hidden)
    message(FATAL_ERROR "no symbols found in ${archive}")
  endif()
  foreach(name ${hidden})
    # Objects of namespace std (std::piecewise_construct in a debug build)
    # are unique symbols that every module shares, and members of its
    # templates (std::string's _M_construct<const char*> in a debug build)
    # are weak instances that every module may define, as are the type
    # information, vtables and function-local statics of its types and
    # functions (std::shared_ptr's control block);
    # they are not ours.
    if(name MATCHES "^_ZSt" OR name MATCHES "^_ZNK?St" OR name MATCHES "^_ZT[ISV]St" OR name MATCHES "^_ZZNK?St")
      continue()
    endif()
    string(FIND "${exported_text}" ";${name};" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${LIBRARY} exports ${name} of ${archive}")
    endif()
  endforeach()
endforeach()

# Only the archive's own functions (T); inline functions of Qt that it
# instantiates stay hidden.
execute_process(COMMAND nm -P -g --defined-only ${EXPORTED} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
string(REGEX MATCHALL "(^|\n)[^ \n\\[]+ T " lines "${text}")
set(wanted)
foreach(line ${lines})
  string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${line}")
  list(APPEND wanted ${name})
endforeach()
if(NOT wanted)
  message(FATAL_ERROR "no functions found in ${EXPORTED}")
endif()
foreach(name ${wanted})
  if(NOT name MATCHES "^_Z")
    continue()
  endif()
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name} of ${EXPORTED}")
  endif()
endforeach()

if(NOT exported_text MATCHES "12filetransfer12FileReceiver")
  message(FATAL_ERROR "${LIBRARY} exports no file-transfer class")
endif()
# Device access: credentials, serial ports and firmware-update jobs.
foreach(name
    _ZN7hashing9argonHashERKNS_22ArgonHashConfigurationE
    _ZN7hashing25createBodypackCredentialsERK15DvSimpleVersionRK10DvDeviceIdRK8DvString
    _ZN7hashing25createBodypackCredentialsENS_24BodypackCredentialAccessERK15DvSimpleVersionRK10DvDeviceIdRK8DvString
    _ZN7hashing25createBodypackCredentialsERK15DvSimpleVersionRK8DvStringS5_
    _ZN4UdevC1Ev
    _Z21qEnumerateSerialPortsv
    _Z18comPortDisplayNameRK7QString
    _ZN2dv2ui3fwu20loadUpdateConfigFileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE
    _ZN2dv2ui3fwu21UpdateConfigProcessorC1ERK11QJsonObject
    _ZN2dv2ui3fwu20createUpdateJobsListERK10DvDeviceId
    _ZN2dv2ui3fwu18UPDATE_CONFIG_FILEB5cxx11E)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()

# The themes and the icon functions of the widgets.
foreach(wanted 10ThemeStyle 9DarkTheme 11OrtanaTheme 10LightTheme 12QLMDarkTheme 13QLMLightTheme
               2dv2ui5utils13SvgIconEngine 2dv2ui5utils10createIcon 2dv2ui5utils16createIconRevamp
               2dv2ui5utils10rotateIcon 2dv2ui5utils17addWarningOverlay 2dv2ui5utils12replaceColor)
  if(NOT exported_text MATCHES "${wanted}")
    message(FATAL_ERROR "${LIBRARY} does not export ${wanted}")
  endif()
endforeach()
foreach(class 16UpdateServerComm 20ServerResponseParser 17ServerListRequest 21SendUsageDataToServer)
  if(NOT exported_text MATCHES "${class}")
    message(FATAL_ERROR "${LIBRARY} does not export the update-server class ${class}")
  endif()
endforeach()
# The shared network manager.
foreach(name _ZN6davrel10NetManagerC1Ev _ZN6davrel10NetManagerD1Ev _ZNK6davrel10NetManager4qmanEv)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
# The about box and its pages, the collapsable panel, the grid splitter and
# the path validators: each class (its type information, so that the host
# can derive from it) and members of each.
foreach(name
    _ZTI8AboutBox _ZTI12AboutBoxPage _ZTI24CustomComponentAboutPage _ZTI26LicensedComponentAboutPage
    _ZTI13EulaAboutPage _ZTI16CollapsablePanel _ZTI12GridSplitter _ZTI18QFilePathValidator _ZTI18QFileNameValidator
    _ZN8AboutBoxC1EP7QWidget6QFlagsIN2Qt10WindowTypeEE
    _ZN8AboutBox27confirmationCopyToClipboardEv
    _ZN8AboutBox12setBuildInfoERK7QStringS2_S2_S2_i
    _ZN8AboutBox13addCustomPageEP12AboutBoxPage
    _ZN12AboutBoxPageC1ERK7QStringP7QWidget
    _ZN24CustomComponentAboutPage12addComponentERK7QStringS2_
    _ZN26LicensedComponentAboutPage12addComponentERK7QStringS2_S2_S2_
    _ZN13EulaAboutPage11setEulaTextERK7QString
    _ZN16CollapsablePanelC1ERK7QStringP7QWidget
    _ZN16CollapsablePanel6toggleEv
    _ZN16CollapsablePanel7toggledEb
    _ZN12GridSplitterC1EP7QWidget
    _ZN12GridSplitter20isEventOnSplitterBarEPK11QMouseEventRiS3_
    _ZN19GridSplitterPrivateC1EP12GridSplitter
    _ZN17FilePathValidator16validateFilePathERK7QStringb5QCharRS0_b
    _ZN17FilePathValidator30selectFilenameWithoutExtensionERK7QString
    _ZN18QFilePathValidatorC1EP7QObject
    _ZN18QFileNameValidatorC1EP7QObject)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
# The update checker: its class, the host's interface and the
# device strings.
foreach(name
    _ZN10AutoUpdateC1EP13AutoUpdatableP7QObject
    _ZN10AutoUpdateD1Ev
    _ZN10AutoUpdate7refreshEv
    _ZN10AutoUpdate15updateToVersionERK7QStringP13AutoUpdatable
    _ZN10AutoUpdate22requestFirmwareVersionERK10DvDeviceId
    _ZN10AutoUpdate19fromInternalVersionERK7QString
    _ZN10AutoUpdate17toInternalVersionERK9DvVersion
    _ZN10AutoUpdate16staticMetaObjectE
    _ZNK10AutoUpdate21isNewVersionAvailableEv
    _ZN13AutoUpdatableD2Ev
    _ZTI13AutoUpdatable
    _ZN12updateserver18legacyDeviceStringERK10DvDeviceIdRK7QStringS5_
    _ZN12updateserver18modernDeviceStringERK10DvDeviceIdRK7QStringS5_)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
# The usage statistics: the class, its exported logUseEvent
# instance for QString and the process-wide instance pointer.
foreach(name
    _ZN32AbstractUsageStatisticsSingleton8instanceEv
    _ZN32AbstractUsageStatisticsSingleton7cleanupEv
    _ZN32AbstractUsageStatisticsSingleton13createLogFileEv
    _ZN32AbstractUsageStatisticsSingleton15recreateLogFileEv
    _ZN32AbstractUsageStatisticsSingleton11logUseEventI7QStringEEvT_b
    _ZN32AbstractUsageStatisticsSingleton24closeAndRemoveCurrentLogEv
    _ZN32AbstractUsageStatisticsSingleton21firstTimeRunningUsageEv
    _ZN32AbstractUsageStatisticsSingleton20allowLogFilesForUserEv
    _ZN32AbstractUsageStatisticsSingleton23setAllowLogFilesForUserEb
    _ZN32AbstractUsageStatisticsSingleton19allowLogFilesForDevEv
    _ZN32AbstractUsageStatisticsSingleton31setAllowLogFilesForDevToDefaultEv
    _ZN32AbstractUsageStatisticsSingleton23allowedToDeleteLogFilesEv
    _ZN32AbstractUsageStatisticsSingleton21overrideServerAndPortER7QStringRi
    _ZN32AbstractUsageStatisticsSingleton21startSendingUsageDataE19UpdateServerOptions
    _ZN32AbstractUsageStatisticsSingleton14removeLogFilesERK5QListI7QStringE
    _ZN32AbstractUsageStatisticsSingleton25terminateServerConnectionEi
    _ZTV32AbstractUsageStatisticsSingleton
    gAbstractUsageStatisticsSingleton)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
# The update dialog.
foreach(name
    _ZN16AutoUpdateWindowC1EP13AutoUpdatableP10AutoUpdateP7QWidget6QFlagsIN2Qt10WindowTypeEE
    _ZN16AutoUpdateWindowD1Ev
    _ZN16AutoUpdateWindow16staticMetaObjectE
    _ZN16AutoUpdateWindow18updateVersionTableEv
    _ZN16AutoUpdateWindow17setNewVersionTextERK7QString)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
# The TUS uploader: its class (with its meta-object, for the host's signal
# connections) and the text form of its state.
foreach(name _ZN11TusUploaderC1ERK7QStringP7QObject _ZN11TusUploaderD1Ev
             _ZN11TusUploader15startUploadFileERK7QStringS2_ _ZN11TusUploader16staticMetaObjectE
             _ZN11TusUploader14appendMetaDataER7QStringRKS0_RKN6davrel7VariantE
             _ZlsRSo8TusState)
  string(FIND "${exported_text}" ";${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
