// What the commands that talk to the update and usage server share: the
// --server HOST:PORT and --ca FILE options, and the host as the update
// checker sees it.
#pragma once

#include "commands.h"

#include "update/autoupdate.h"
#include "update/updateservercomm.h"

// Reads HOST:PORT; false when the text is not one.
bool parseServerOption(const QString& text, UpdateServerOptions* options);

// Checks that TLS is available and trusts the certificates of --ca as well;
// 0 when ready, else the exit status (the reason is printed).
int prepareTls(const CommandLine& cl);

// The host of a command line: its product, server and running version.
class CommandLineApp : public AutoUpdatable
{
public:
    CommandLineApp(const QString& product, const UpdateServerOptions& options, const DvVersion& current,
                   int checkIntervalDays)
        : m_product(product), m_options(options), m_current(current), m_interval(checkIntervalDays)
    {
    }
    DvVersion currentVersion() const override { return m_current; }
    QString productName() const override { return m_product; }
    int updateCheckInterval() const override { return m_interval; }
    UpdateServerOptions serverOptions() const override { return m_options; }
    davrel::Journaller* journaller() const override { return nullptr; }
    bool showBetaOption() const override { return true; }

private:
    QString m_product;
    UpdateServerOptions m_options;
    DvVersion m_current;
    int m_interval;
};
