// Entry point; replaced by the program's spine.
int main() { return 0; }
