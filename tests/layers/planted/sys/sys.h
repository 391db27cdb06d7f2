// Stands for the ground floor header.
#pragma once
