// Placeholder until velhost lands.
int main() { return 1; }
