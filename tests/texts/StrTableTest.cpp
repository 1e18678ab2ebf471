/*
 * Pins the main string table, which holds two entries per message id: Portuguese at index 2*id and
 * English at 2*id+1. Msg(id, lang) must return those same texts. The tests check each listed row
 * exactly, the shape of the about text, and that the format rows take their printf arguments as
 * expected. The two Format helpers fill one int or one string into a row's text.
 */
#include "Zoret_uStrs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// One expected row: row is the numeric value the id must have, and pt and en are its exact texts
// in each language.
struct TRow {
    int row;
    TMsgId id;
    const char* pt;
    const char* en;
};

// Every row except the about text (row 18), whose credits block is free.
// \t is a tab; leading and trailing blanks are part of the texts.
const TRow kRows[] = {
    { 0, msMenuFile, "&Arquivo", "&File"},
    { 1, msMenuSaveAs, "&Salvar como...", "&Save as..."},
    { 2, msHintSaveAs, "Salva a imagem como novo arquivo", "Save picture as a new file"},
    { 3, msMenuExportBmp, "&Exportar BMP", "&Export Bitmap"},
    { 4, msHintExportBmp, "Permite salvar a imagem como Bitmap (.BMP)",
         "Save picture as Bitmap picture file"},
    { 5, msMenuMassConvert, "Converter em &massa", "&Mass convert"},
    { 6, msHintMassConvert, "Faz a conversão de vários arquivos", "Convert a lot of files"},
    { 7, msMenuLanguage, "&Idioma\tF12", "&Language\tF12"},
    { 8, msMenuExit, "Sai&r", "E&xit"},
    { 9, msMenuColors, "&Cores *", "&Colors *"},
    {10, msColorRGB8, "RGB 8bits 256 cores", "RGB 8bits 256 colors"},
    {11, msMenuGray, "256 tons de cinza", "256 shadow gray"},
    {12, msProgressive, "JPG Progressivo", "Progressive JPG"},
    {13, msHintProgressive, "Permite criar arquivos JPG otimizados para transmissão via internet.",
         "Allow creation of otimized JPG picture for online view (internet)."},
    {14, msMenuIncrementalDisplay, "Exibição incremental", "Incremental display"},
    {15, msHintIncrementalDisplay, "Exibe imagens JPG progressivas conforme carregamento...",
         "Display progressive JPG pictures as loading go on..."},
    {16, msMenuHelp, "Aj&uda", "&Help"},
    {17, msMenuAbout, "&Sobre...", "&About..."},
    {19, msMailBody, "Estou usando o programa %s e ...", "I'm using the program %s and ..."},
    {20, msHomePage, "&Página do Programa", "&Program HomePage"},
    {21, msNotJpeg, "Figura não é JPG!", "Picture is not a JPG file!"},
    {22, msNothingToSave, "Não há imagem JPG a ser salva...!", "There is not a picture to save..."},
    {23, msSaveFailed, "Salvar arquivo falhou!", "Saving file failed!"},
    {24, msQualityCaption, " &Qualidade: %d%%", " &Quality:  %d%%"},
    {25, msColorRGB24, "Colorido/RGB 24bits", "Color/RGB 24bits"},
    {26, msColorGray, "256 tons de cinza", "256 Grayscale 8bits"},
    {27, msColorSepia, "Sepia", "Sepia"},
    {28, msStageCompressing, "(compactando)", "(compacting)"},
    {29, msStageGettingData, "(obtendo dados)", "(getting data)"},
    {30, msStageLoadingData, "(carregando dados)", "(loading data)"},
    {31, msStageDone, "(pronto!)", "(ok)"},
    {32, msGroupOriginal, " Imagem original ", " Original picture "},
    {33, msGroupAltered, " Imagem alterada ", " New Picture "},
    {34, msGroupSize, " Dimensões ", " Image size "},
    {35, msFileNameError, "Erro no nome do arquivo...", "File name error..."},
    {36, msExportFailed, "Erro ao exportar imagem como Bitmap...", "Error on saving Bitmap..."},
};

// Formats into a fixed 128-byte buffer; snprintf cuts longer output short rather than overrunning
// it.
std::string Format(const char* fmt, int v)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Same as the int version, with a 256-byte buffer for string arguments such as the program name.
std::string Format(const char* fmt, const char* s)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, s);
    return buf;
}

}  // namespace

TEST(StrTable, EveryRowHasItsTextsInBothLanguages)
{
    // 74 entries are 37 ids times two languages; kRows has 36 because row 18 (the about text) is
    // checked separately.
    ASSERT_EQ(std::size(StrTable), 74u);
    ASSERT_EQ(std::size(kRows), 36u);
    for (const TRow& r : kRows) {
        SCOPED_TRACE("row " + std::to_string(r.row));
        // The id's value must equal its row, or the 2*row indexing would read another message's
        // texts.
        EXPECT_EQ(int(r.id), r.row);
        EXPECT_STREQ(StrTable[2 * r.row], r.pt);
        EXPECT_STREQ(StrTable[2 * r.row + 1], r.en);
        EXPECT_STREQ(Msg(r.id, lgPTBR), r.pt);
        EXPECT_STREQ(Msg(r.id, lgEN), r.en);
    }
    EXPECT_EQ(int(msAboutText), 18);
    // Portuguese must be 0 and English 1 so a language value is the offset within each pair of
    // entries.
    EXPECT_EQ(int(lgPTBR), 0);
    EXPECT_EQ(int(lgEN), 1);
    EXPECT_EQ(sizeof(TLang), 1u);
    // Index 73 is 2*36+1, the English text of msExportFailed, the last id.
    EXPECT_STREQ(StrTable[73], "Error on saving Bitmap...");
}

TEST(StrTable, AboutTextIsSentenceBlankLineAndTwoCreditLines)
{
    const struct {
        TLang lang;
        std::string sentence;
    } cases[] = {
        {lgPTBR, "Programa compressor de imagens JPG/JPEG."},
        {lgEN, "Program for recompress JPG/JPEG pictures."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const std::string text = Msg(msAboutText, c.lang);
        // The sentence is followed by two carriage returns, an empty line before the credits.
        const std::string head = c.sentence + "\r\r";
        ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
        const std::string credits = text.substr(head.size());
        // Exactly one carriage return must split the credits into two non-empty lines: cr > 0
        // rules out an empty first line, cr+1 < size an empty second one. No newline may appear.
        const size_t cr = credits.find('\r');
        ASSERT_NE(cr, std::string::npos) << "credits need two lines";
        EXPECT_GT(cr, 0u) << "first credit line is empty";
        EXPECT_LT(cr + 1, credits.size()) << "second credit line is empty";
        EXPECT_EQ(credits.find('\r', cr + 1), std::string::npos) << "more than two credit lines";
        EXPECT_EQ(credits.find('\n'), std::string::npos);
    }
    EXPECT_STRNE(Msg(msAboutText, lgPTBR), Msg(msAboutText, lgEN));
}

TEST(StrTable, FormatRowsFillInTheirArguments)
{
    // %% prints a single percent sign, so " &Qualidade: %d%%" with 80 gives " &Qualidade: 80%";
    // the English caption keeps its two blanks after the colon.
    EXPECT_EQ(Format(Msg(msQualityCaption, lgPTBR), 80), " &Qualidade: 80%");
    EXPECT_EQ(Format(Msg(msQualityCaption, lgEN), 80), " &Quality:  80%");
    EXPECT_EQ(Format(Msg(msQualityCaption, lgPTBR), 75), " &Qualidade: 75%");
    EXPECT_EQ(Format(Msg(msQualityCaption, lgEN), 75), " &Quality:  75%");
    // msMailBody's %s takes the program name and version as one string.
    EXPECT_EQ(Format(Msg(msMailBody, lgPTBR), "Zoret Kantrel (1.2)"),
              "Estou usando o programa Zoret Kantrel (1.2) e ...");
    EXPECT_EQ(Format(Msg(msMailBody, lgEN), "Zoret Kantrel (1.2)"),
              "I'm using the program Zoret Kantrel (1.2) and ...");
}
