// SPDX-License-Identifier: MIT
// A function the baseline does not have, as a later interface would add.
__attribute__((visibility("default"))) int tarvio_abi_added_function(int x)
{
    return x + 1;
}
