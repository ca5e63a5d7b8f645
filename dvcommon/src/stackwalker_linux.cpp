/*
 * Passes the dump's one fixed text through the virtual OnOutput(); the journal variant writes it
 * and then a line feed, or drops it without a journaller.
 */
#include "stackwalker_linux.h"

#include "journaller.h"

namespace davrel {

StackWalker::~StackWalker() = default;

void StackWalker::ShowCallstack()
{
    OnOutput("Stack trace is not available");
}

JournalStackWalker::JournalStackWalker(Journaller* journaller)
    : m_journaller(journaller)
{
}

JournalStackWalker::~JournalStackWalker() = default;

void JournalStackWalker::OnOutput(const std::string& text)
{
    if (!m_journaller)
        return;
    m_journaller->writeMessage(text);
    m_journaller->writeMessage("\n");
}

} // namespace davrel
