// Process entry of the shell.
int main() { return 0; }
