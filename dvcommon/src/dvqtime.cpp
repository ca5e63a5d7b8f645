/*
 * Converts between millisecond stamps and Qt's types: the time of day is computed directly in UTC,
 * dates and date-times go through Qt in local time, and the "now" functions apply these
 * conversions to the current stamp.
 */
#include "dvqtime.h"

QTime createQTime(DvTimeStamp t)
{
    QTime time;
    // Each part is a total count less what the next larger unit covers: 90061001 gives hour 25 -
    // 24, minute 1501 - 1500, second 90061 - 90060 and msec 1, hence 01:01:01.001.
    const int hour = static_cast<int>(t / 3600000 - (t / 86400000) * 24);
    const int minute = static_cast<int>(t / 60000 - (t / 3600000) * 60);
    const int second = static_cast<int>(t / 1000 - (t / 60000) * 60);
    const int msec = static_cast<int>(t % 1000);
    time.setHMS(hour, minute, second, msec);
    return time;
}

QDate createQDate(DvTimeStamp t)
{
    return QDateTime::fromSecsSinceEpoch(t / 1000).date();
}

QDateTime createQDateTime(DvTimeStamp t)
{
    // Division and remainder share the stamp's sign: -1500 gives second -1, then -500 ms.
    return QDateTime::fromSecsSinceEpoch(t / 1000).addMSecs(t % 1000);
}

DvTimeStamp createTimeStamp(const QTime& time)
{
    // 32-bit arithmetic, as the parts of a null QTime (-1 each) give -3661001.
    const int32_t ms = time.hour() * 3600000 + time.minute() * 60000 + time.second() * 1000 + time.msec();
    return static_cast<DvTimeStamp>(ms);
}

DvTimeStamp createTimeStamp(const QDateTime& dateTime)
{
    return static_cast<DvTimeStamp>(dateTime.toSecsSinceEpoch()) * 1000 + dateTime.time().msec();
}

DvTimeStamp createTimeStamp(const QDate& day)
{
    // A day whose local midnight does not exist starts at the first valid
    // moment after it.
    return createTimeStamp(day.startOfDay());
}

QTime dvqTimeNow()
{
    return createQTime(DvTimeStamp_now());
}

QDate dvqDateNow()
{
    return createQDate(DvTimeStamp_now());
}

QDateTime dvqDateTimeNow()
{
    return createQDateTime(DvTimeStamp_now());
}

QString dvqLogTime()
{
    return dvqTimeNow().toString(QStringLiteral("hh:mm:ss.zzz"));
}
