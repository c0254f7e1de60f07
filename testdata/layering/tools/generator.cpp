// A folder that no layer names.
int main() { return 0; }
