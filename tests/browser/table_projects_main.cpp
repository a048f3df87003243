// Writes the projects of the browser tests that are made from tables into the folder given.
int main() { return 0; }
