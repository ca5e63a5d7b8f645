// Conversions between DvTimeStamp and Qt's time, date and date-time types.
// These functions are exported from the library that carries them, for the
// host application.
#pragma once

#include <dvtypes.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#define DVQTIME_EXPORT __attribute__((visibility("default")))

// Time of day in UTC (pure arithmetic); null for negative stamps.
DVQTIME_EXPORT QTime createQTime(DvTimeStamp t);
// Local date of the stamp.
DVQTIME_EXPORT QDate createQDate(DvTimeStamp t);
// Local date-time of the stamp, with milliseconds.
DVQTIME_EXPORT QDateTime createQDateTime(DvTimeStamp t);
// Milliseconds since midnight; a null QTime gives -3661001.
DVQTIME_EXPORT DvTimeStamp createTimeStamp(const QTime& time);
DVQTIME_EXPORT DvTimeStamp createTimeStamp(const QDateTime& dateTime);
// The start of that day in local time.
DVQTIME_EXPORT DvTimeStamp createTimeStamp(const QDate& day);
DVQTIME_EXPORT QTime dvqTimeNow();
DVQTIME_EXPORT QDate dvqDateNow();
DVQTIME_EXPORT QDateTime dvqDateTimeNow();
// The current UTC time of day as "hh:mm:ss.zzz".
DVQTIME_EXPORT QString dvqLogTime();
