// crashes: a Windows program that dies of an access violation, for the check that wine-run
// lets it end rather than wait in a debugger for someone to answer.

int main() {
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}
