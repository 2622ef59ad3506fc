#include <cstdio>

int main(int, char**)
{
    std::printf("korvalin: nothing is built yet\n");
    return 0;
}
