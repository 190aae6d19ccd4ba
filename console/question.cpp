#include "console/question.h"

#include "console/console.h"

bool OpenQuestions(Questions* questions) {
    questions->AllAccepted = 0;
    questions->Input = sys::OpenConsole(true);
    if (questions->Input == sys::InvalidHandle) return false;
    questions->Output = sys::OpenConsole(false);
    if (questions->Output != sys::InvalidHandle) return true;
    sys::CloseHandle(questions->Input);
    questions->Input = sys::InvalidHandle;
    return false;
}

void BeginQuestion(Questions* questions) {
    sys::FlushConsoleInputBuffer(questions->Input);
    SendOutputTo(questions->Output);
}

// A read of more than one byte is no key of ours: an arrow key's escape
// sequence, or a paste.
static bool KeyAnswers(char key, uint32_t count, Answer* answer) {
    if (count != 1) return false;
    switch (key) {
        case 'y': case 'Y': *answer = Answer::Yes; return true;
        case 'n': case 'N': case '\r': case '\n': *answer = Answer::No; return true;
        case 'a': case 'A': *answer = Answer::All; return true;
        case 'q': case 'Q': *answer = Answer::Quit; return true;
        default: return false;
    }
}

// Ctrl-C stays an interruption (EnableProcessedInput); the mode before is
// put back however the run ends (sys::SetConsoleMode). The mode is set
// before the choices show, so that a key typed on seeing them is read in
// it.
Answer TakeAnswer(Questions* questions) {
    static const char* const Said[] = {"yes\r\n", "no\r\n", "all\r\n", "quit\r\n"};
    uint32_t before = 0;
    bool set = sys::GetConsoleMode(questions->Input, &before) &&
               sys::SetConsoleMode(questions->Input, (before & ~(sys::EnableLineInput | sys::EnableEchoInput)) |
                                                         sys::EnableProcessedInput);
    PrintText(" [y]es [n]o [a]ll [q]uit (Enter: no) ");
    Answer answer = Answer::Quit;
    char keys[16] = {};
    uint32_t count = 0;
    while (set && sys::ReadConsoleA(questions->Input, keys, sizeof keys, &count, nullptr) &&
           !KeyAnswers(keys[0], count, &answer))
        continue;
    if (set) sys::SetConsoleMode(questions->Input, before);
    PrintText(Said[static_cast<int>(answer)]);
    SendOutputBack();
    if (answer == Answer::All) questions->AllAccepted = 1;
    return answer;
}

void CloseQuestions(Questions* questions) {
    if (questions->Input != sys::InvalidHandle) sys::CloseHandle(questions->Input);
    if (questions->Output != sys::InvalidHandle) sys::CloseHandle(questions->Output);
    questions->Input = questions->Output = sys::InvalidHandle;
}
