/*
 * The labels of the metadata and coding options with their hints, two strings per row, Portuguese
 * then English, in TMetadataMsgId order.
 */
#include "Zoret_uStrsMetadata.h"

// Even rows are menu labels and odd rows their hints. MsgMetadata reads element 2*row + lang, so
// mdHintSmallestCoding in English is element 2*7 + 1 = 15, the last one.
const char* const StrTableMetadata[2 * MetadataMsgRowCount] = {
    /* 0 */ "Manter metadados", "Keep metadata",
    /* 1 */ "Mantém no arquivo salvo os dados EXIF, XMP, IPTC e comentários da foto original.",
            "Keep the original photo's EXIF, XMP, IPTC data and comments in the saved file.",
    /* 2 */ "Codificação otimizada", "Optimized coding",
    /* 3 */ "Calcula tabelas de Huffman para cada imagem: os mesmos pixels em menos bytes.",
            "Compute Huffman tables for each picture: the same pixels in fewer bytes.",
    /* 4 */ "Codificação padrão", "Standard coding",
    /* 5 */ "Codifica com as tabelas de Huffman padrão da biblioteca JPEG.",
            "Encode with the JPEG library's standard Huffman tables.",
    /* 6 */ "Menor arquivo", "Smallest file",
    /* 7 */ "Codificação própria que escolhe cada coeficiente pelo custo em bytes: a mesma aparência no menor arquivo "
            "(mais lenta).",
            "Our own coding that picks every coefficient by its cost in bytes: the same look in the smallest file "
            "(slower).",
};
