// Call-stack dumps into the journal.
#pragma once

#include <string>

namespace davrel {

class Journaller;

// Emits the calling thread's call stack through OnOutput, one call per text.
class StackWalker
{
public:
    virtual ~StackWalker();
    virtual void OnOutput(const std::string& text) = 0;
    // On this platform the dump is the single text "Stack trace is not available".
    void ShowCallstack();
};

// Writes each text as a line without prefix into a journaller.
class JournalStackWalker : public StackWalker
{
public:
    explicit JournalStackWalker(Journaller* journaller);
    ~JournalStackWalker() override;
    void OnOutput(const std::string& text) override;

private:
    Journaller* m_journaller;
};

} // namespace davrel
