// A small module built twice from the same static libraries, to show that
// every module keeps its own journal pointer, additional logger and TimeSync
// counter, and exports nothing of the common library but the Qt time
// conversions.
#include "dvqtime.h"
#include "dvtime_private.h"
#include "journaller.h"

#define TESTMOD_EXPORT extern "C" __attribute__((visibility("default")))

TESTMOD_EXPORT void testmod_setJournal(void* journal)
{
    davrel::gJournal = static_cast<davrel::Journaller*>(journal);
}

TESTMOD_EXPORT void* testmod_journal()
{
    return davrel::gJournal;
}

TESTMOD_EXPORT void* testmod_journalAddress()
{
    return &davrel::gJournal;
}

TESTMOD_EXPORT void testmod_setAdditionalLogger(void* logger)
{
    davrel::Journaller::setAdditionalLogger(static_cast<davrel::AbstractAdditionalLogger*>(logger));
}

TESTMOD_EXPORT void* testmod_additionalLogger()
{
    return davrel::Journaller::m_additionalLogger;
}

TESTMOD_EXPORT void testmod_log(int level, const char* message)
{
    DAVREL_LOG(static_cast<davrel::JournalLogLevel>(level), message);
}

// A new TimeSync's identity: its id, and the counter that issued it.
TESTMOD_EXPORT int testmod_newTimeSyncId(const void** counter)
{
    davrel::TimeSync ts(4);
    *counter = &davrel::TimeSyncPrivate::s_tSyncInstanceId;
    return davrel::TimeSyncPrivate::s_tSyncInstanceId;
}

TESTMOD_EXPORT long long testmod_timeOfDay(long long t)
{
    return createTimeStamp(createQTime(t));
}
