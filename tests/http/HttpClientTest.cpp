#include <quorvel/connector/HttpClient.h>

#include <gtest/gtest.h>
