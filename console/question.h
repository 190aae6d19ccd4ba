// Asking on the terminal, before a file is written, whether to write it
// (--confirm): one key for each answer, read from the terminal itself,
// never from standard input, which may carry a file list.
#pragma once

#include <cstdint>

#include "system/system.h"

enum class Answer : uint8_t { Yes, No, All, Quit };

struct Questions {
    sys::Handle Input;
    sys::Handle Output;
    uint8_t AllAccepted;  // "all" was answered: no more questions
};

// Opens the terminal; false, its error left as the last, when the process
// has none.
bool OpenQuestions(Questions* questions);

// Drops the keys typed ahead, and sends what is printed to the terminal,
// for the file's diff and question.
void BeginQuestion(Questions* questions);

// Prints the choices after the question, reads one key in the terminal's
// mode without line input (Enter alone is no), and prints the answer;
// output goes back to standard output. A terminal that is gone answers
// quit.
Answer TakeAnswer(Questions* questions);

void CloseQuestions(Questions* questions);
