#pragma once
int update(int argc, char **argv);
