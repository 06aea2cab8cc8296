// sonomorph-cli: the headless front end over the conversion engine.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::printf("sonomorph-cli %s\n", SONOMORPH_VERSION);
    return argc > 1 ? 2 : 0;
}
