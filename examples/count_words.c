/* A plain C program, counted words of its standard input, turned into an
 * application DLL by one line (QUELTA_RUN_MAIN at the end): the same file
 * builds as count_words.exe and as main.dll.
 *
 *   count-words.exe [--lines] < text
 *
 * Prints the number of words (or, with --lines, of lines) and its arguments;
 * the exit code is the count modulo 256. */
#include <quelta/run_main.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    int lines = argc > 1 && strcmp(argv[1], "--lines") == 0;
    long count = 0;
    int in_word = 0, c;
    while ((c = getchar()) != EOF) {
        if (lines) {
            count += c == '\n';
            continue;
        }
        int blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        count += !blank && !in_word;
        in_word = !blank;
    }
    for (int i = 1; i < argc; ++i)
        printf("argument %d: %s\n", i, argv[i]);
    printf("%ld %s\n", count, lines ? "lines" : "words");
    return (int)(count % 256);
}

QUELTA_RUN_MAIN
