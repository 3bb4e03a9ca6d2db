// A small console program that returns at once: what the --run start-up
// rows start, directly and through packed launchers.
int wmain()
{
    return 0;
}
