// The file receiver's temporaries (".receiving-XXXXXX" beside the target),
// known to korhost's interrupt handling while a command that receives files
// runs: Ctrl-C, SIGTERM or SIGHUP removes them, and once the complete file
// has replaced the target a signal no longer ends the command, which then
// reports what it received.
#pragma once

#include "filetransfer/temporarywatch.h"

#include "interrupts.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

class TransferTemporaries : public filetransfer::TemporaryWatch
{
public:
    TransferTemporaries() { filetransfer::setTemporaryWatch(this); }
    ~TransferTemporaries() override { filetransfer::setTemporaryWatch(nullptr); }
    TransferTemporaries(const TransferTemporaries&) = delete;
    TransferTemporaries& operator=(const TransferTemporaries&) = delete;

    void made(const std::function<QString()>& make) override
    {
        runUninterrupted([&] {
            const QString path = make();
            if (path.isEmpty())
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held[path] = std::make_unique<InterruptTemporary>(path);
        });
    }
    void removed(const QString& path, const std::function<void()>& remove) override
    {
        runUninterrupted([&] {
            remove();
            forget(path);
        });
    }
    bool completed(const QString& path, const std::function<bool()>& rename) override
    {
        return completeUninterrupted([&] {
            const bool renamed = rename();
            if (renamed)
                forget(path);
            return renamed;
        });
    }

private:
    void forget(const QString& path)
    {
        std::unique_ptr<InterruptTemporary> held;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_held.find(path);
        if (it == m_held.end())
            return;
        held = std::move(it->second);
        m_held.erase(it);
        held->release();
    }

    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<InterruptTemporary>> m_held;
};
