/* An ordinary command-line program, shipped as it is: packed with RUN, the
 * launcher starts it from the unpacked tree with its fixed arguments first.
 * Nothing in it knows about Quelta. */
#include <stdio.h>

int main(int argc, char **argv)
{
    printf("tool:");
    for (int i = 1; i < argc; ++i)
        printf(" [%s]", argv[i]);
    printf("\n");
    return argc - 1;
}
